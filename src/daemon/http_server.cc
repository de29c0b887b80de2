#include "daemon/http_server.h"

#include <civetweb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/log_escape.h"
#include "foundation/logger.h"
#include "platform/ip_address.h"
#include "platform/tcp_wake.h"
#include "platform/thread_name.h"

namespace LURNA {
namespace {

constexpr int kWakeTimeoutMs = 100;
constexpr int kDefaultRequestTimeoutMs = 30000;
constexpr int kWakeIntervalMs = 20;

// The server whose routes every request goes through.
std::atomic<HttpServer*> g_current_server{nullptr};

void InitialiseLibraryOnce() {
  static std::once_flag once;
  std::call_once(once, [] { mg_init_library(0); });
}

// civetweb's messages while Start runs on this thread (it sets up its
// ports there); null otherwise.
thread_local std::vector<std::string>* t_start_messages = nullptr;

int OnLibraryMessage(const mg_connection* /*connection*/, const char* message) {
  if (t_start_messages != nullptr) {
    t_start_messages->emplace_back(message);
  } else {
    LU_LOG(WARN, "[HttpServer] %s", LogEscape(message).c_str());
  }
  return 1;
}

HttpRequestInfo MakeRequestInfo(const mg_request_info& info, const std::string& local_address) {
  HttpRequestInfo request;
  request.method = info.request_method != nullptr ? info.request_method : "";
  request.path = info.local_uri != nullptr ? info.local_uri : "";
  if (info.query_string != nullptr) request.query_string = info.query_string;
  request.remote_address = info.remote_addr;
  request.remote_port = info.remote_port;
  request.local_address = local_address;
  request.local_port = info.server_port;
  request.content_length = info.content_length;
  // civetweb drops what does not fit without a word.
  request.headers_may_be_cut = info.num_headers >= MG_MAX_HEADERS;
  for (int i = 0; i < info.num_headers; ++i) {
    const mg_header& header = info.http_headers[i];
    request.headers.emplace_back(header.name != nullptr ? header.name : "", header.value != nullptr ? header.value : "");
  }
  return request;
}

}  // namespace

HttpServer::HttpServer() { SetDefaultOptions(); }

HttpServer::HttpServer(const std::string& host, int port, int second_port) : host_(host) {
  SetDefaultOptions();
  SetPorts(port, second_port);
}

HttpServer::~HttpServer() {
  Stop();
  HttpServer* self = this;
  g_current_server.compare_exchange_strong(self, nullptr);
}

void HttpServer::SetDefaultOptions() {
  // No "document_root": without one the server answers every path outside
  // the routes with "not found" and never reads a file.
  options_["listening_ports"] = "8080";
  options_["num_threads"] = "5";
}

void HttpServer::SetOption(const std::string& name, const std::string& value) { options_[name] = value; }

std::string HttpServer::GetOption(const std::string& name) const {
  auto it = options_.find(name);
  return it != options_.end() ? it->second : "";
}

void HttpServer::SetHost(const std::string& host) { host_ = host; }

void HttpServer::SetPort(int port) { port_ = port; }

void HttpServer::SetPorts(int port, int second_port) {
  port_ = port;
  second_port_ = second_port;
  options_["listening_ports"] = host_.empty() ? std::to_string(port) : host_ + ":" + std::to_string(port);
}

void HttpServer::SetDocumentRoot(const std::string& path) {
  document_root_ = path;
  options_["document_root"] = path;
}

void HttpServer::RegisterHandler(const std::string& pattern, Handler handler, void* user_data) {
  try {
    handlers_.try_emplace(pattern, Route{boost::regex(pattern, boost::regex::perl), handler, user_data});
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "[HttpServer] Invalid route pattern '%s': %s", LogEscape(pattern).c_str(),
           LogEscape(e.what()).c_str());
  }
}

void HttpServer::SetGate(Gate gate, void* user_data) {
  gate_ = gate;
  gate_user_data_ = user_data;
}

void HttpServer::SetConnectionGate(ConnectionGate gate) { connection_gate_ = std::move(gate); }

bool HttpServer::Start() {
  g_current_server.store(this);
  if (context_ != nullptr) return true;
  InitialiseLibraryOnce();
  // A gate the process's accept() does not apply would admit everyone.
  std::string why;
  if (connection_gate_ && !platform::AcceptFilter::InForce(why)) {
    LU_LOG(FATAL, "FATAL: cannot start http server!");
    LU_LOG(FATAL, "[HttpServer] cannot check connections as they are accepted: %s", why.c_str());
    return false;
  }
  // Port 0 asks for any free port: one whose [::1] is free as well.
  for (int attempt = 1;; ++attempt) {
    const StartResult result = StartOnce(port_ == 0 && attempt < kFreePortAttempts);
    if (result != StartResult::kIpv6Held) return result == StartResult::kStarted;
  }
}

HttpServer::StartResult HttpServer::StartOnce(bool may_retry) {
  std::vector<const char*> options;
  for (const auto& [name, value] : options_) {
    options.push_back(name.c_str());
    options.push_back(value.c_str());
  }
  options.push_back(nullptr);

  request_timeout_ms_ = std::atoi(GetOption("request_timeout_ms").c_str());
  local_address_ = platform::IsSpecificAddress(host_) ? host_ : "";
  mg_callbacks callbacks{};
  callbacks.begin_request = &HttpServer::OnEvent;
  callbacks.log_message = &OnLibraryMessage;
  receive_deadlines_ = std::make_unique<platform::ReceiveDeadlines>();
  // In place before the first connection can be accepted, where the port
  // is known beforehand.
  if (connection_gate_ && port_ != 0) {
    accept_filter_ = std::make_unique<platform::AcceptFilter>(platform::TcpEndpoint{local_address_, port_},
                                                              connection_gate_);
  }
  std::vector<std::string> start_messages;
  t_start_messages = &start_messages;
  context_ = mg_start(&callbacks, nullptr, options.data());
  t_start_messages = nullptr;
  if (context_ == nullptr) {
    LU_LOG(FATAL, "FATAL: cannot start http server!");
    // Why, as civetweb says it (e.g. "cannot bind to 127.0.0.1:47688: 98
    // (Address already in use)").
    for (const std::string& message : start_messages) LU_LOG(FATAL, "[HttpServer] %s", LogEscape(message).c_str());
    receive_deadlines_.reset();
    accept_filter_.reset();
    return StartResult::kFailed;
  }
  for (const std::string& message : start_messages) LU_LOG(WARN, "[HttpServer] %s", LogEscape(message).c_str());
  const int port = ListeningPort();
  if (connection_gate_ && accept_filter_ == nullptr) {
    accept_filter_ = std::make_unique<platform::AcceptFilter>(platform::TcpEndpoint{local_address_, port},
                                                              connection_gate_);
  }
  if (host_ == "127.0.0.1") {
    std::string error;
    if (!StartIpv6Relay(port, error)) {
      Stop();
      if (may_retry) return StartResult::kIpv6Held;
      LU_LOG(FATAL, "FATAL: cannot start http server!");
      LU_LOG(FATAL, "[HttpServer] %s", error.c_str());
      return StartResult::kFailed;
    }
  }
  return StartResult::kStarted;
}

bool HttpServer::StartIpv6Relay(int port, std::string& error) {
  auto admit = connection_gate_ ? connection_gate_
                                : [](const platform::TcpEndpoint&, const platform::TcpEndpoint&) { return true; };
  // A relayed client that stalls gets what the server gives one of its own
  // (civetweb's default time-out without the option).
  const int timeout_ms = request_timeout_ms_.load();
  const std::chrono::milliseconds idle_bound(timeout_ms > 0 ? timeout_ms : kDefaultRequestTimeoutMs);
  ipv6_relay_ = std::make_unique<platform::LoopbackRelay>(port, std::move(admit), idle_bound);
  switch (ipv6_relay_->Start(error)) {
    case platform::LoopbackRelay::StartResult::kListening:
      return true;
    case platform::LoopbackRelay::StartResult::kNoIpv6:
      LU_LOG(DEBUG, "[HttpServer] No IPv6 loopback address: listening on 127.0.0.1:%d only", port);
      ipv6_relay_.reset();
      return true;
    case platform::LoopbackRelay::StartResult::kFailed:
      break;
  }
  ipv6_relay_.reset();
  return false;
}

void HttpServer::Stop() {
  if (context_ == nullptr) return;
  ipv6_relay_.reset();
  // civetweb's listener sees its stop flag only between polls of up to two
  // seconds; a connection to each listening port ends the poll at once.
  // Connections made before the flag is set are harmless empty requests.
  std::vector<int> ports;
  mg_server_port listening[4] = {};
  const int count = mg_get_server_ports(context_, 4, listening);
  for (int i = 0; i < count; ++i) ports.push_back(listening[i].port);

  std::mutex mutex;
  std::condition_variable stopped_changed;
  bool stopped = false;
  std::thread waker([&] {
    platform::SetCurrentThreadName("http stop");
    std::unique_lock lock(mutex);
    while (!stopped) {
      lock.unlock();
      for (int port : ports) platform::WakeTcpListener(host_, port, kWakeTimeoutMs);
      lock.lock();
      stopped_changed.wait_for(lock, std::chrono::milliseconds(kWakeIntervalMs), [&] { return stopped; });
    }
  });
  mg_stop(context_);
  {
    std::lock_guard lock(mutex);
    stopped = true;
  }
  stopped_changed.notify_all();
  waker.join();
  context_ = nullptr;
  receive_deadlines_.reset();
  accept_filter_.reset();
}

void HttpServer::Restart() {
  Stop();
  Start();
}

int HttpServer::ListeningPort() const {
  if (context_ == nullptr) return 0;
  mg_server_port ports[4] = {};
  return mg_get_server_ports(context_, 4, ports) > 0 ? ports[0].port : 0;
}

namespace {
constexpr int kCloseWithoutDraining = -1;
}  // namespace

int HttpServer::OnEvent(mg_connection* connection) {
  HttpServer* server = g_current_server.load();
  if (server == nullptr) return 0;
  try {
    return server->Dispatch(connection);
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "[HttpServer] Error in request handler: %s", LogEscape(e.what()).c_str());
  } catch (...) {
    LU_LOG(ERROR, "[HttpServer] Unknown error in request handler");
  }
  // Whatever the handler wrote stands; the server adds nothing.
  return 500;
}

HttpConnection::Clock::time_point HttpServer::BodyDeadline() const {
  // The server's own time-out bounds each read, not the whole body.
  const int timeout_ms = request_timeout_ms_.load();
  if (timeout_ms <= 0) return HttpConnection::Clock::time_point::max();
  return HttpConnection::Clock::now() + std::chrono::milliseconds(timeout_ms);
}

int HttpServer::Dispatch(mg_connection* connection) {
  const mg_request_info* info = mg_get_request_info(connection);
  if (info == nullptr) return 0;
  const HttpRequestInfo request = MakeRequestInfo(*info, local_address_);
  if (gate_ != nullptr) {
    HttpConnection http_connection(connection, request);
    if (!gate_(http_connection, request, gate_user_data_)) {
      return http_connection.LeavesBodyUnread() ? kCloseWithoutDraining : 403;
    }
  }
  if (info->local_uri == nullptr) return 0;
  const std::string& path = request.path;
  for (const auto& [pattern, route] : handlers_) {
    if (!boost::regex_match(path, route.expression)) continue;
    HttpConnection http_connection(connection, request, BodyDeadline(), receive_deadlines_.get());
    route.handler(http_connection, request, route.user_data);
    // A negative result makes the server close the connection at once
    // instead of reading (for up to its request time-out) the rest of a
    // body that the handler left unread.
    return http_connection.LeavesBodyUnread() ? kCloseWithoutDraining : 200;
  }
  return 0;
}

}  // namespace LURNA
