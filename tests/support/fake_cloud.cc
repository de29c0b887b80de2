/*
 * Runs the Python server as a child process and steers it over HTTP. Start launches it on port 0,
 * so that the system picks a free one, and reads the number from the line the server prints; the
 * URLs are built from that port. The admin calls go through AdminGet and AdminPost, which share
 * the address and the certificate and give an empty Json when the request fails. Destruction asks
 * the server to stop and gives it a few seconds to do so.
 */
#include "support/fake_cloud.h"

#include <chrono>
#include <csignal>
#include <cstdlib>

#include "LuNetwork/http_client.h"

namespace LURNA::test {
namespace {

// Only a bound for a peer that never starts: on a starved machine (two
// cores, busy loops, a run's first tests all starting peers at once) an
// interpreter's start has taken over 20 s.
constexpr auto kStartTimeout = std::chrono::seconds(60);
// Requests asks the server to hold its answer for up to this long, so the client's time-out below
// has to be longer: 20 s against 10 s.
constexpr int kRequestWaitSeconds = 10;
// The admin calls' own bound, whatever a test set as the default time-out
// of the code under test.
constexpr int kAdminTimeoutMs = (kRequestWaitSeconds + 10) * 1000;
const std::string kListening = "LISTENING 127.0.0.1 ";

std::string ServerScript() { return std::string(LUSYNC_SOURCE_DIR) + "/tests/fakecloud/server.py"; }

}  // namespace

std::unique_ptr<FakeCloud> FakeCloud::Start(const std::vector<std::string>& accounts, std::string* error) {
  return Start(accounts, Options(), error);
}

std::unique_ptr<FakeCloud> FakeCloud::Start(const std::vector<std::string>& accounts, const Options& options,
                                            std::string* error) {
  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<FakeCloud> cloud(new FakeCloud());
  platform::ProcessOptions process;
  // env finds python3 on PATH and then becomes it, so signals reach the server.
  process.argv = {"/usr/bin/env", "python3", ServerScript(), "--port", "0", "--quiet"};
  for (const std::string& account : accounts) {
    process.argv.push_back("--account");
    process.argv.push_back(account);
  }
  if (options.add_latency_ms > 0) {
    process.argv.push_back("--add-latency-ms");
    process.argv.push_back(std::to_string(options.add_latency_ms));
  }
  if (!options.tls_cert.empty()) {
    process.argv.insert(process.argv.end(), {"--tls-cert", options.tls_cert, "--tls-key", options.tls_key});
    // From here on WebUrl gives https, and the admin calls check the server against this same
    // certificate.
    cloud->ca_file_ = options.tls_cert;
  }
  // Keeps Python from leaving __pycache__ folders in the source tree.
  process.env.emplace_back("PYTHONDONTWRITEBYTECODE", "1");
  cloud->process_ = platform::ChildProcess::Start(process, error);
  if (!cloud->process_) return nullptr;

  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  for (;;) {
    const std::string& out = cloud->process_->Output();
    const size_t at = out.find(kListening);
    // The output may arrive in pieces; without the check for the newline, 80 could be read out of
    // a half-received 8080.
    if (at != std::string::npos && out.find('\n', at) != std::string::npos) {
      cloud->port_ = std::atoi(out.c_str() + at + kListening.size());
      break;
    }
    // Wait doubles as the 20 ms pause between polls and yields a status once the server exits, so
    // a crash at start is reported without waiting out the deadline.
    if (std::chrono::steady_clock::now() > deadline || cloud->process_->Wait(std::chrono::milliseconds(20))) {
      *error = "the fake cloud did not start: " + out + cloud->process_->ErrorOutput();
      return nullptr;
    }
  }
  // atoi gives 0 when no number follows the address.
  if (cloud->port_ <= 0) {
    *error = "the fake cloud named no port: " + cloud->process_->Output();
    return nullptr;
  }
  return cloud;
}

FakeCloud::~FakeCloud() {
  // process_ is null when the child could not be started and Start drops the object.
  if (process_) {
    process_->SendSignal(SIGTERM);
    // A server that does not stop is killed by the process object.
    (void)process_->Wait(std::chrono::seconds(5));
  }
}

std::string FakeCloud::WebUrl() const {
  return (ca_file_.empty() ? "http://127.0.0.1:" : "https://127.0.0.1:") + std::to_string(port_);
}

std::string FakeCloud::BaseUrl() const { return WebUrl() + "/api"; }

JsonArray FakeCloud::Requests(const std::string& path, int min) {
  std::string query;
  if (!path.empty()) query += "path=" + HttpClient::UrlEncode(path) + "&";
  if (min > 0) query += "min=" + std::to_string(min) + "&wait=" + std::to_string(kRequestWaitSeconds);
  return JsonArray(AdminGet("requests?" + query));
}

void FakeCloud::ClearRequests() { AdminPost("requests/clear", JsonObject()); }

JsonObject FakeCloud::SetFault(const JsonObject& fault) { return JsonObject(AdminPost("faults", fault)); }

JsonObject FakeCloud::SetFault(const std::string& kind, const std::string& path) {
  JsonObject fault;
  fault.SetString("kind", kind);
  fault.SetString("path", path);
  return SetFault(fault);
}

void FakeCloud::ClearFaults() { AdminPost("faults/clear", JsonObject()); }

JsonObject FakeCloud::TakeConnectionCounts() {
  // Read before clearing, or the counts would already be gone.
  JsonObject counts(AdminGet("connections"));
  AdminPost("connections/clear", JsonObject());
  return counts;
}

JsonObject FakeCloud::CreateTransfer(const JsonObject& desc) { return JsonObject(AdminPost("transfers", desc)); }

JsonObject FakeCloud::UpdateTransfer(int id, const JsonObject& changes) {
  return JsonObject(AdminPost("transfers/" + std::to_string(id), changes));
}

JsonObject FakeCloud::CreateAccount(const JsonObject& desc) { return JsonObject(AdminPost("accounts", desc)); }

Json FakeCloud::AdminGet(const std::string& what) {
  HttpClient client;
  client.SetCaFile(ca_file_);
  client.SetTotalTimeout(kAdminTimeoutMs);
  std::string body;
  if (client.Get(WebUrl() + "/_admin/" + what, body) != HttpClient::kOk) return Json();
  return Json(body);
}

Json FakeCloud::AdminPost(const std::string& what, const Json& body) {
  HttpClient client;
  client.SetCaFile(ca_file_);
  client.SetTotalTimeout(kAdminTimeoutMs);
  std::string answer;
  if (client.Post(WebUrl() + "/_admin/" + what, body.ToJsonString(), answer) != HttpClient::kOk) return Json();
  return Json(answer);
}

}  // namespace LURNA::test
