#pragma once

#include <boost/regex.hpp>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "daemon/http_connection.h"
#include "platform/accept_filter.h"
#include "platform/loopback_relay.h"
#include "platform/receive_deadlines.h"

struct mg_context;
struct mg_connection;

namespace LURNA {

// One embedded HTTP/1.1 server (civetweb) with its options and routes. Each
// request runs, start to end, on one of "num_threads" worker threads, and is
// handed to the first route (in pattern-text order) whose regular expression
// matches the whole request path. A path that matches no route gets the
// server's own not-found answer; no file is ever served from disk. Every
// connection is closed after its answer.
//
// A server on 127.0.0.1 also holds [::1] of its port, where the machine has
// IPv6 (civetweb listens on IPv4 alone): connections there are relayed to
// it, so that "localhost" of that port leads to this server only.
//
// Only the current server (the one started last) routes requests, so one
// HttpServer per process is the intended use.
//
// Thread-safety: options and routes are changed only while stopped, and
// Start, Stop and Restart are called from one controlling thread; handlers
// run concurrently on the worker threads.
class HttpServer {
 public:
  // Writes the whole answer through the connection. May run concurrently
  // with itself. Exceptions are caught and logged by the server.
  using Handler = void (*)(HttpConnection& connection, const HttpRequestInfo& request, void* user_data);
  // Runs for every request before any route, on the worker thread. Returns
  // false when it has answered the request itself; nothing else runs then.
  // May run concurrently with itself. Exceptions are caught and logged.
  using Gate = bool (*)(HttpConnection& connection, const HttpRequestInfo& request, void* user_data);

  // Decides, as a connection is accepted and before anything is read from
  // it, whether it may be served; a refused one is reset. Runs on the
  // server's listener thread, so it must be quick; may run concurrently
  // with itself; must not throw.
  using ConnectionGate = platform::AcceptFilter::Admit;

  HttpServer();
  HttpServer(const std::string& host, int port, int second_port);
  // Stops a running server.
  virtual ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Makes this the current server and starts listening. False (logged at
  // FATAL, with the reason) when the server cannot start, e.g. when the
  // address, or [::1] of its port, is taken, or when a connection gate is
  // set and the program's accept() is not the accept filter's.
  virtual bool Start();
  // Returns after the server's threads have ended.
  virtual void Stop();
  virtual void Restart();
  // `pattern` is a case-sensitive Perl regular expression. An entry with the
  // same pattern text is kept; an invalid pattern is logged and ignored.
  virtual void RegisterHandler(const std::string& pattern, Handler handler, void* user_data);
  // The gate every request passes first; none by default.
  void SetGate(Gate gate, void* user_data);
  // The gate every connection passes when it is accepted; none by default.
  void SetConnectionGate(ConnectionGate gate);

  // "listening_ports" = "8080", "num_threads" = "5".
  void SetDefaultOptions();
  void SetOption(const std::string& name, const std::string& value);
  // "" when the option is not set.
  [[nodiscard]] std::string GetOption(const std::string& name) const;
  // Takes effect with the next SetPorts.
  void SetHost(const std::string& host);
  void SetPort(int port);
  // "listening_ports" = host:port, or the port alone when the host is empty.
  void SetPorts(int port, int second_port);
  void SetDocumentRoot(const std::string& path);

  // The port actually bound (the one chosen for port 0); 0 while stopped.
  [[nodiscard]] int ListeningPort() const;

 private:
  struct Route {
    boost::regex expression;
    Handler handler;
    void* user_data;
  };

  enum class StartResult { kStarted, kFailed, kIpv6Held };
  static constexpr int kFreePortAttempts = 8;

  // One try at Start. With `may_retry`, a [::1] of the port that another
  // program holds gives kIpv6Held (stopped again, not logged).
  StartResult StartOnce(bool may_retry);
  // Holds [::1]:`port` for the server; false with the reason when another
  // program holds it.
  bool StartIpv6Relay(int port, std::string& error);
  static int OnEvent(mg_connection* connection);
  // Non-zero when a route handled the request.
  int Dispatch(mg_connection* connection);
  // When a request body read from now on must have arrived.
  [[nodiscard]] HttpConnection::Clock::time_point BodyDeadline() const;

  // Changed only while stopped.
  std::string host_ = "127.0.0.1";
  int port_ = 8080;
  int second_port_ = 8081;
  std::string document_root_;
  std::map<std::string, std::string> options_;
  std::map<std::string, Route> handlers_;  // keyed and ordered by pattern text
  Gate gate_ = nullptr;
  void* gate_user_data_ = nullptr;
  std::string local_address_;  // host_ when it is one address, "" for a wildcard
  ConnectionGate connection_gate_;

  mg_context* context_ = nullptr;  // owned; null while stopped
  // Applies connection_gate_ to the listening port; exists while running.
  std::unique_ptr<platform::AcceptFilter> accept_filter_;
  // Holds [::1] of the port of a server on 127.0.0.1; null otherwise.
  std::unique_ptr<platform::LoopbackRelay> ipv6_relay_;
  // Ends body reads at their deadline; exists while running.
  std::unique_ptr<platform::ReceiveDeadlines> receive_deadlines_;
  // The "request_timeout_ms" option of the running server; 0 for none.
  std::atomic<int> request_timeout_ms_{0};
};

}  // namespace LURNA
