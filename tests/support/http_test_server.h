#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct mg_context;
struct mg_connection;

namespace LURNA::test {

// One request as the test server received it.
struct ReceivedRequest {
  std::string method;
  std::string path;
  std::string query;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name (case-insensitive).
  [[nodiscard]] std::optional<std::string> Header(const std::string& name) const;
};

// A simple answer of a custom route.
struct CannedAnswer {
  int status = 200;
  std::string content_type = "text/plain";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// A real HTTP/1.1 server on a free loopback port, started by the
// constructor and stopped by the destructor. Each connection is closed after
// its answer. Thread-safe. Built-in routes:
//   /ok               200 "hello"
//   /echo             200 "<METHOD> <body>"
//   /status/<n>       status n, body "status <n> page"
//   /json500          500 with a JSON body
//   /redirect?to=P    302 to path P (default /ok)
//   /loop             302 to itself, for ever
//   /stall            200 announcing 100 bytes, sends 1, then nothing until the server stops
//   /file             the file content with Last-Modified (kLastModified) and
//                     Range support ("bytes=K-" gives 206); query norange=1
//                     ignores Range, cut=N closes the connection after N body bytes
//   /endless          200 without a length, then 64 KiB blocks until the client
//                     leaves (at most 256 MiB)
//   /nolm             200 "no date" without Last-Modified
// Routes added with SetRoute take precedence. Every request is recorded.
class HttpTestServer {
 public:
  // The Last-Modified time of /file: Wed, 21 Oct 2015 07:28:00 GMT.
  static constexpr long long kLastModified = 1445412480;

  HttpTestServer();
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  [[nodiscard]] int port() const { return port_; }
  // "http://127.0.0.1:<port>" + path
  [[nodiscard]] std::string Url(const std::string& path) const;

  void SetFileContent(const std::string& content);
  void SetRoute(const std::string& path, std::function<CannedAnswer(const ReceivedRequest&)> handler);

  [[nodiscard]] std::vector<ReceivedRequest> Requests() const;
  // Requests whose path is `path`.
  [[nodiscard]] std::vector<ReceivedRequest> RequestsTo(const std::string& path) const;

 private:
  static int OnRequest(mg_connection* connection, void* self);
  void Handle(mg_connection* connection);
  void ServeFile(mg_connection* connection, const ReceivedRequest& request);
  void Stall(mg_connection* connection);
  void Endless(mg_connection* connection);

  mg_context* context_ = nullptr;
  int port_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;                // guarded by mutex_
  std::string file_content_;             // guarded by mutex_
  std::vector<ReceivedRequest> requests_;  // guarded by mutex_
  std::map<std::string, std::function<CannedAnswer(const ReceivedRequest&)>> routes_;  // guarded by mutex_
};

}  // namespace LURNA::test
