#pragma once

#include <memory>
#include <string>

#include "foundation/json.h"
#include "platform/child_process.h"

namespace LURNA::test {

// The fault proxy (tests/faultproxy/proxy.py) on a free loopback port, in
// front of one upstream server on 127.0.0.1 (the fake cloud, s3rver), with
// its admin API for switching faults on and reading what passed. A switch
// (see tests/faultproxy/README.md) is one of "refuse", "http500",
// "invalid_json", "late", "cut" and "etag". Stopped with the object. Not
// thread-safe: one test drives it, while the code under test may send
// requests through it from any thread.
class FaultProxy {
 public:
  // Starts the proxy in front of 127.0.0.1:`upstream_port`; nullptr with
  // `*error` set on failure.
  [[nodiscard]] static std::unique_ptr<FaultProxy> Start(int upstream_port, std::string* error);

  ~FaultProxy();
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  [[nodiscard]] int port() const { return port_; }
  // "http://127.0.0.1:<port>".
  [[nodiscard]] std::string Url() const;
  // The S3 host setting that reaches an s3rver behind the proxy:
  // "s3.localhost:<port>".
  [[nodiscard]] std::string S3Host() const;

  // POST /faults with the switch; the proxy's answer (with its "id").
  JsonObject SetFault(const JsonObject& fault);
  // A switch of `kind` for the next request to exactly `path` ("" matches
  // every path).
  JsonObject SetFault(const std::string& kind, const std::string& path);
  // Removes every switch; a refused port listens again.
  void ClearFaults();

  // The requests that reached the proxy (seq, method, path, fault, status,
  // request_bytes, answer_bytes) to `path` ("": all), in arrival order.
  // With `min` > 0, waits up to 10 s until that many have arrived.
  [[nodiscard]] JsonArray Requests(const std::string& path = "", int min = 0);
  void ClearRequests();

 private:
  FaultProxy() = default;
  [[nodiscard]] Json AdminGet(const std::string& what);
  Json AdminPost(const std::string& what, const Json& body);

  std::unique_ptr<platform::ChildProcess> process_;
  int port_ = 0;
  int admin_port_ = 0;
};

}  // namespace LURNA::test
