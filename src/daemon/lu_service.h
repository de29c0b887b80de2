#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daemon/http_server.h"
#include "daemon/local_access.h"
#include "daemon/peer_gate.h"
#include "daemon/refusal_log.h"
#include "daemon/service_request.h"
#include "daemon/service_response.h"
#include "platform/socket_owner.h"

namespace LURNA {

class ServiceDelegate;

// The daemon's local command interface: an HTTP endpoint under "/lurna/"
// where GET /lurna/<service>/<command>?<query>, a POST with a JSON object
// body, or a DELETE runs a command of a registered ServiceDelegate. Every
// answer is a JSON object with "status", "error" and "data", sent with HTTP
// status 200, no Content-Length and a closed connection; a "jsoncallback"
// parameter wraps it for JSONP callers.
//
// Only the daemon's own user may use it (PeerGate: the process at the
// other end of the connection must belong to the user the daemon runs as).
// Another user's connection is reset as it is accepted, before anything is
// read from it, so that no number of them can hold a worker; the check is
// made again for every request, before anything else, for every path. Only
// this machine may use it, and of web pages only the configured web site's
// and the service's own (LocalAccessPolicy). A refused request gets HTTP
// 403 with the text "Forbidden" and runs nothing. Each access header is
// read once: a request that repeats Host, Origin, Referer or
// Sec-Fetch-Site, or gives two different Content-Lengths, gets 400, one
// with as many headers as the server keeps (64, the rest would go unseen)
// gets 431, and neither runs anything. A request that cannot be read
// (another method, a POST without a positive Content-Length or with a body
// above 64 KiB) gets no answer at all. Every refusal of a request is logged
// at most once a minute per reason, with the number refused since the
// previous line. Paths outside "/lurna/" get the server's not-found answer;
// no file is ever served.
//
// Stalled local clients cannot starve it: the server runs kWorkerThreads
// workers, so that many connections that never finish their request still
// leave workers for the others, and drops a connection that has not sent
// its request head within kRequestTimeout, or its body within
// kRequestTimeout after the head.
//
// Thread-safety: Start, Stop and AddService come from one controlling
// thread; services are added before Start. Requests run concurrently on the
// server's worker threads; the service table and the access policy are
// guarded. Delegates are borrowed: the caller deletes them after Stop.
class LuService {
 public:
  static constexpr int kDefaultPort = 8898;
  static constexpr int kWorkerThreads = 64;
  static constexpr std::chrono::milliseconds kRequestTimeout{10000};

  LuService();
  // Stops a running service.
  virtual ~LuService();
  LuService(const LuService&) = delete;
  LuService& operator=(const LuService&) = delete;

  // Initialises every service (registering their commands), then serves
  // `host`:`port` (port 0 picks a free one). False when already started or
  // when the address cannot be bound.
  [[nodiscard]] bool Start(const std::string& host, int port);
  // Start("0.0.0.0", kDefaultPort).
  [[nodiscard]] bool StartOnAnyAddress();
  // Uninitialises every service, stops and drops the HTTP server. The
  // services stay registered.
  void Stop();
  void StopHttpServer();
  // Registers the command route and starts the server made by Start.
  [[nodiscard]] bool CreateHttpServer();

  // Registers `delegate` (borrowed) under the trimmed, lower-cased name,
  // replacing an earlier one (logged). False for an empty name or a null delegate.
  bool AddService(const std::string& name, ServiceDelegate* delegate);
  // Null when no service has that (trimmed, lower-cased) name.
  [[nodiscard]] ServiceDelegate* GetService(const std::string& name) const;
  // Appends the registered names in name order; their number.
  int GetServiceNames(std::vector<std::string>& names) const;

  // The web site whose pages may call the service (kDefaultWebBaseUrl
  // until set), beside the service's own origins. May be called at any time.
  void SetWebBaseUrl(const std::string& url);

  // The server's gate: admits the own user's requests and answers every
  // other one 403; `user_data` is the LuService. Never throws.
  static bool AdmitPeer(HttpConnection& connection, const HttpRequestInfo& request, void* user_data);
  // The route handler; `user_data` is the LuService. Never throws.
  static void OnHttpRequest(HttpConnection& connection, const HttpRequestInfo& request, void* user_data);
  // Why a request could not be turned into a ServiceRequest: its kind
  // (one line a minute per kind reaches the log) and what to say of it.
  struct Unusable {
    std::string kind;
    std::string detail;
  };
  // The request the path, method and body describe; null when it cannot be
  // built, with the reason in `why`. Reads the body of a POST completely.
  [[nodiscard]] static std::unique_ptr<ServiceRequest> ParseRequest(HttpConnection& connection,
                                                                    const HttpRequestInfo& request,
                                                                    Unusable* why = nullptr);
  // Writes the raw answer: head, then the JSON text, wrapped for JSONP
  // when the request has a valid (or empty, or "?") "jsoncallback". With a
  // `cors_origin` the head lets that origin's pages read the answer.
  static void SendResponse(HttpConnection& connection, const ServiceRequest& request,
                           const ServiceResponse& response, const std::optional<std::string>& cors_origin = std::nullopt);

  // The request time-out of the next Start instead of kRequestTimeout.
  void SetRequestTimeoutForTest(std::chrono::milliseconds timeout) { request_timeout_ = timeout; }

  // The port actually bound; 0 while stopped.
  [[nodiscard]] int ListeningPortForTest() const;

 private:
  // Runs the request's command and fills `response`; never throws.
  void Dispatch(const ServiceRequest& request, ServiceResponse& response) const;
  // Logs a refused request when the refusal log says a line is due for
  // `reason`, with the number refused since the last such line.
  void LogRefusal(const std::string& method, const std::string& path, const std::string& reason) const;
  [[nodiscard]] std::map<std::string, ServiceDelegate*> ServicesSnapshot() const;
  [[nodiscard]] std::shared_ptr<const LocalAccessPolicy> AccessPolicy() const;
  // The port whose own origins the access policy accepts; 0 while stopped.
  void SetServicePort(int port);

  // Used by the controlling thread only.
  bool started_ = false;
  bool http_running_ = false;
  std::unique_ptr<HttpServer> server_;  // none until Start
  std::string host_;
  int port_ = kDefaultPort;
  std::chrono::milliseconds request_timeout_ = kRequestTimeout;

  // Requests whose handler runs or whose answer is being written. Stop
  // waits for them (bounded): the web server stops writing once its stop
  // flag is set, which would cut off the answer to a shutdown command.
  mutable std::atomic<int> requests_in_flight_{0};

  // Thread-safe; used by the worker threads.
  mutable PeerGate peer_gate_{platform::EffectiveUserId()};
  // Which refused requests are logged. Thread-safe.
  mutable RefusalLog refusals_;

  mutable std::mutex mutex_;
  std::map<std::string, ServiceDelegate*> services_;       // guarded by mutex_
  std::string web_base_url_;                                // guarded by mutex_
  int service_port_ = 0;                                    // guarded by mutex_
  std::shared_ptr<const LocalAccessPolicy> access_policy_;  // guarded by mutex_
};

}  // namespace LURNA
