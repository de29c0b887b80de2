/*
 * Runs a civetweb server in the test process and answers from memory. Civetweb's worker threads
 * enter through OnRequest, which hands the connection to Handle; that reads the request, records
 * it, then answers from a route set by the test or from a built-in path. Tests call the public
 * methods from their own threads, so the request list, the routes, the file content and the stop
 * flag share one mutex. Handlers that wait or send for long watch the stop flag, because the
 * destructor cannot finish until they return.
 */
#include "support/http_test_server.h"

#include <civetweb.h>
#include <strings.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/raw_http_client.h"

namespace LURNA::test {
namespace {

// The same instant as kLastModified in the header; nothing derives one from the other, so change
// both together.
constexpr const char* kLastModifiedText = "Wed, 21 Oct 2015 07:28:00 GMT";

const char* ReasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 302: return "Found";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    // Keeps the status line well formed for codes not listed: /status/418 answers "HTTP/1.1 418
    // Status".
    default: return "Status";
  }
}

// Compares whole items, so in "a=1&cut=5" the name "cut" skips "a=1" and gives "5". The value is
// returned as it stands, without percent-decoding. A missing name and an empty value both give "",
// and the first of several equal names wins.
std::string QueryValue(const std::string& query, const std::string& name) {
  size_t begin = 0;
  while (begin <= query.size()) {
    size_t end = query.find('&', begin);
    if (end == std::string::npos) end = query.size();
    const std::string item = query.substr(begin, end - begin);
    if (item.rfind(name + "=", 0) == 0) return item.substr(name.size() + 1);
    // After the last item `end` is the query's size, so `begin` passes it and the loop ends.
    begin = end + 1;
  }
  return "";
}

void WriteAll(mg_connection* connection, const std::string& data) {
  if (!data.empty()) mg_write(connection, data.data(), data.size());
}

// Headers from the answer are appended after the fixed ones and replace nothing: a Content-Type
// among them would be sent twice.
void Answer(mg_connection* connection, const std::string& method, const CannedAnswer& answer) {
  std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " " + ReasonPhrase(answer.status) + "\r\n";
  head += "Content-Type: " + answer.content_type + "\r\n";
  head += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
  for (const auto& [name, value] : answer.headers) head += name + ": " + value + "\r\n";
  head += "Connection: close\r\n\r\n";
  WriteAll(connection, head);
  // A HEAD answer still announces the length of the body it leaves out.
  if (method != "HEAD") WriteAll(connection, answer.body);
}

}  // namespace

std::optional<std::string> ReceivedRequest::Header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return std::nullopt;
}

HttpTestServer::HttpTestServer() {
  mg_init_library(0);
  // Port 0 lets the system pick a free port. A /stall or /endless request occupies one of the 8
  // workers for as long as it runs, so a test that holds 8 of them leaves none for other requests.
  const char* options[] = {"listening_ports", "127.0.0.1:0", "num_threads", "8", "request_timeout_ms", "10000",
                           nullptr};
  mg_callbacks callbacks{};
  // A non-zero result tells civetweb that the message is dealt with, which keeps its log quiet.
  callbacks.log_message = [](const mg_connection*, const char*) { return 1; };
  context_ = mg_start(&callbacks, nullptr, options);
  if (context_ == nullptr) throw std::runtime_error("test HTTP server did not start");
  // The handler for "/" receives the other paths too. It keeps `this`, so the object must stay at
  // its address while the server runs.
  mg_set_request_handler(context_, "/", &HttpTestServer::OnRequest, this);
  mg_server_port ports[2] = {};
  if (mg_get_server_ports(context_, 2, ports) < 1) throw std::runtime_error("test HTTP server has no port");
  port_ = ports[0].port;
  file_content_ = "0123456789abcdefghijklmnopqrstuvwxyz";
}

// The order matters. The flag and the notify come first, because mg_stop waits for the workers and
// a stalled one would otherwise hold it for up to 60 seconds. The knocker runs during mg_stop and
// is joined after it, before the members it uses go away.
HttpTestServer::~HttpTestServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopping_cv_.notify_all();
  // The server's listening thread notices a stop only between polls of up to
  // two seconds; a connection wakes it at once.
  std::atomic<bool> stopped{false};
  std::thread knocker([this, &stopped] {
    while (!stopped.load()) {
      RawHttpExchange(port_, {}, std::chrono::milliseconds(0), true, std::chrono::milliseconds(0));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  mg_stop(context_);
  stopped.store(true);
  knocker.join();
}

std::string HttpTestServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpTestServer::SetFileContent(const std::string& content) {
  std::lock_guard lock(mutex_);
  file_content_ = content;
}

// Setting a path again replaces its handler. Handlers run on server threads, possibly several at
// once, so what they capture must live as long as the server and bear concurrent use.
void HttpTestServer::SetRoute(const std::string& path, std::function<CannedAnswer(const ReceivedRequest&)> handler) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(handler);
}

std::vector<ReceivedRequest> HttpTestServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<ReceivedRequest> HttpTestServer::RequestsTo(const std::string& path) const {
  std::vector<ReceivedRequest> matching;
  // Requests() returns a copy, so moving out of it leaves the record whole.
  for (ReceivedRequest& request : Requests()) {
    if (request.path == path) matching.push_back(std::move(request));
  }
  return matching;
}

// Exceptions must not pass into civetweb's C code. One way here is /status/abc, where std::stoi
// throws. Returning 1 says the request was handled, so that civetweb adds no answer of its own.
int HttpTestServer::OnRequest(mg_connection* connection, void* self) {
  try {
    static_cast<HttpTestServer*>(self)->Handle(connection);
  } catch (const std::exception&) {
    // The connection just closes; the test sees a failed exchange.
  }
  return 1;
}

// Records the request before answering, so a test that has its answer already finds the request in
// Requests().
void HttpTestServer::Handle(mg_connection* connection) {
  const mg_request_info* info = mg_get_request_info(connection);
  ReceivedRequest request;
  request.method = info->request_method;
  request.path = info->local_uri != nullptr ? info->local_uri : "";
  request.query = info->query_string != nullptr ? info->query_string : "";
  for (int i = 0; i < info->num_headers; ++i) {
    request.headers.emplace_back(info->http_headers[i].name, info->http_headers[i].value);
  }
  char buffer[4096];
  // mg_read gives 0 at the end of the body and a negative value on an error; either ends the loop,
  // and what arrived until then is recorded.
  for (int n = mg_read(connection, buffer, sizeof buffer); n > 0; n = mg_read(connection, buffer, sizeof buffer)) {
    request.body.append(buffer, static_cast<size_t>(n));
  }
  std::function<CannedAnswer(const ReceivedRequest&)> custom;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    // The handler is copied under the lock and called outside it, so that it may itself call
    // SetRoute or Requests without a deadlock.
    if (auto it = routes_.find(request.path); it != routes_.end()) custom = it->second;
  }

  const std::string& path = request.path;
  if (custom) {
    Answer(connection, request.method, custom(request));
  } else if (path == "/ok") {
    Answer(connection, request.method, {200, "text/plain", "hello", {}});
  } else if (path == "/echo") {
    Answer(connection, request.method, {200, "text/plain", request.method + " " + request.body, {}});
  } else if (path.rfind("/status/", 0) == 0) {
    const int status = std::stoi(path.substr(8));
    Answer(connection, request.method, {status, "text/html", "status " + std::to_string(status) + " page", {}});
  } else if (path == "/json500") {
    Answer(connection, request.method, {500, "application/json", R"({"status":"error","error":"boom"})", {}});
  } else if (path == "/redirect") {
    const std::string to = QueryValue(request.query, "to");
    Answer(connection, request.method, {302, "text/plain", "moved", {{"Location", Url(to.empty() ? "/ok" : to)}}});
  } else if (path == "/loop") {
    Answer(connection, request.method, {302, "text/plain", "again", {{"Location", Url("/loop")}}});
  } else if (path == "/stall") {
    Stall(connection);
  } else if (path == "/endless") {
    Endless(connection);
  } else if (path == "/file") {
    ServeFile(connection, request);
  } else if (path == "/nolm") {
    Answer(connection, request.method, {200, "text/plain", "no date", {}});
  } else {
    Answer(connection, request.method, {404, "text/plain", "no such route", {}});
  }
}

// For "bytes=10-" on the 36 default bytes, std::stoull reads 10 and stops at the dash; the answer
// is 206 with Content-Length 26 and "bytes 10-35/36". Only the start of a range is read.
void HttpTestServer::ServeFile(mg_connection* connection, const ReceivedRequest& request) {
  std::string content;
  {
    std::lock_guard lock(mutex_);
    // One copy serves both the announced length and the body, so a SetFileContent in between
    // cannot make them differ.
    content = file_content_;
  }
  const size_t total = content.size();
  size_t from = 0;
  const std::optional<std::string> range = request.Header("Range");
  const bool use_range = range && QueryValue(request.query, "norange") != "1" && range->rfind("bytes=", 0) == 0;
  if (use_range) {
    from = std::stoull(range->substr(6));
    // A start at or past the end has no bytes to give; with empty content that includes
    // "bytes=0-".
    if (from >= total) {
      Answer(connection, request.method,
             {416, "text/plain", "", {{"Content-Range", "bytes */" + std::to_string(total)}}});
      return;
    }
  }
  std::string head = use_range ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
  head += "Content-Type: application/octet-stream\r\nLast-Modified: ";
  head += kLastModifiedText;
  head += "\r\nAccept-Ranges: bytes\r\nContent-Length: " + std::to_string(total - from) + "\r\n";
  if (use_range) {
    head += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(total - 1) + "/" +
            std::to_string(total) + "\r\n";
  }
  head += "Connection: close\r\n\r\n";
  WriteAll(connection, head);
  if (request.method == "HEAD") return;
  std::string body = content.substr(from);
  const std::string cut = QueryValue(request.query, "cut");
  // The head has already announced the full length, so cut=5 sends 5 of 36 bytes and the client
  // sees a broken transfer. The minimum keeps a larger cut from padding the body with zeros.
  if (!cut.empty()) body.resize(std::min<size_t>(body.size(), std::stoull(cut)));
  WriteAll(connection, body);
}

void HttpTestServer::Endless(mg_connection* connection) {
  WriteAll(connection, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n");
  const std::string chunk(64 * 1024, 'x');
  // Bounded, so that a client without a limit still ends the test.
  for (int sent = 0; sent < 4096; ++sent) {
    {
      // Held for the check only: a write can block on a slow client, and the destructor needs this
      // mutex to set the flag.
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    if (mg_write(connection, chunk.data(), chunk.size()) <= 0) return;
  }
}

void HttpTestServer::Stall(mg_connection* connection) {
  WriteAll(connection, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100\r\n\r\nx");
  std::unique_lock lock(mutex_);
  // Waiting releases the mutex, so other requests go on. The predicate also covers a stop that
  // came before the wait began.
  stopping_cv_.wait_for(lock, std::chrono::seconds(60), [this] { return stopping_; });
}

}  // namespace LURNA::test
