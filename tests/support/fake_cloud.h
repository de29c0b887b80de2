#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/json.h"
#include "platform/child_process.h"

namespace LURNA::test {

// The fake cloud service (tests/fakecloud/server.py) on a free loopback
// port, with its admin API for reading what it received and for switching
// faults on. Stopped with the object. Not thread-safe: one test drives it,
// while the code under test may send it requests from any thread.
class FakeCloud {
 public:
  struct Options {
    // Each /media-library/add is answered this many ms after it arrived.
    int add_latency_ms = 0;
    // With both: HTTPS only, with this certificate, which the admin calls
    // trust; the URLs below begin with "https://".
    std::string tls_cert;
    std::string tls_key;
  };

  // Starts the server with these accounts ("email:password" each) and
  // waits for its LISTENING line; nullptr with `*error` set on failure.
  [[nodiscard]] static std::unique_ptr<FakeCloud> Start(const std::vector<std::string>& accounts,
                                                        std::string* error);
  [[nodiscard]] static std::unique_ptr<FakeCloud> Start(const std::vector<std::string>& accounts,
                                                        const Options& options, std::string* error);

  ~FakeCloud();
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  [[nodiscard]] int port() const { return port_; }
  // The API base URL setting for this server: "http://127.0.0.1:<port>/api".
  [[nodiscard]] std::string BaseUrl() const;
  // The web root, where the pattern documents lie: "http://127.0.0.1:<port>".
  [[nodiscard]] std::string WebUrl() const;
  // The certificate its clients must trust; empty over plain HTTP.
  [[nodiscard]] const std::string& CaFile() const { return ca_file_; }

  // The recorded requests (seq, method, path, query, body, params, ...) to
  // `path` ("/api/getToken"; empty: all), in arrival order. With `min` > 0,
  // waits up to 10 s until that many have arrived.
  [[nodiscard]] JsonArray Requests(const std::string& path = "", int min = 0);
  void ClearRequests();

  // POST /_admin/faults with the switch (kind, path, method, times, ...);
  // the server's answer.
  JsonObject SetFault(const JsonObject& fault);
  // A fault of `kind` on the next request to `path`.
  JsonObject SetFault(const std::string& kind, const std::string& path);
  void ClearFaults();

  // POST /_admin/transfers; the new transfer with its history.
  JsonObject CreateTransfer(const JsonObject& desc);
  // POST /_admin/transfers/<id>.
  JsonObject UpdateTransfer(int id, const JsonObject& changes);
  // POST /_admin/accounts.
  JsonObject CreateAccount(const JsonObject& desc);

  // The connections the server accepted since the last call, {"tls",
  // "connections", "handshakes", "resumed", "failed_handshakes" (admin
  // requests included), "api_connections", "api_resumed" (those that carried
  // API requests)}; the counts start again from 0.
  [[nodiscard]] JsonObject TakeConnectionCounts();

  // GET /_admin/<what> ("transfers", "media", "albums", "heartbeats", ...).
  [[nodiscard]] Json AdminGet(const std::string& what);
  // POST /_admin/<what> with a JSON body; the parsed answer (null when the
  // request fails).
  Json AdminPost(const std::string& what, const Json& body);

 private:
  FakeCloud() = default;

  std::unique_ptr<platform::ChildProcess> process_;
  int port_ = 0;
  std::string ca_file_;
};

}  // namespace LURNA::test
