#include "support/fault_proxy.h"

#include <chrono>
#include <csignal>
#include <cstdio>

#include "LuNetwork/http_client.h"

namespace LURNA::test {
namespace {

// Only a bound for a peer that never starts: on a starved machine (two
// cores, busy loops, a run's first tests all starting peers at once) an
// interpreter's start has taken over 20 s.
constexpr auto kStartTimeout = std::chrono::seconds(60);
constexpr int kRequestWaitSeconds = 10;
// The admin calls' own bound, whatever a test set as the default time-out
// of the code under test.
constexpr int kAdminTimeoutMs = (kRequestWaitSeconds + 10) * 1000;
const std::string kListening = "LISTENING 127.0.0.1 ";

std::string ProxyScript() { return std::string(LUSYNC_SOURCE_DIR) + "/tests/faultproxy/proxy.py"; }

}  // namespace

std::unique_ptr<FaultProxy> FaultProxy::Start(int upstream_port, std::string* error) {
  std::unique_ptr<FaultProxy> proxy(new FaultProxy());
  platform::ProcessOptions process;
  // env finds python3 on PATH and then becomes it, so signals reach the proxy.
  process.argv = {"/usr/bin/env", "python3", ProxyScript(), "--upstream",
                  "127.0.0.1:" + std::to_string(upstream_port), "--quiet"};
  process.env.emplace_back("PYTHONDONTWRITEBYTECODE", "1");
  proxy->process_ = platform::ChildProcess::Start(process, error);
  if (!proxy->process_) return nullptr;

  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  for (;;) {
    const std::string& out = proxy->process_->Output();
    const size_t at = out.find(kListening);
    if (at != std::string::npos && out.find('\n', at) != std::string::npos) {
      if (std::sscanf(out.c_str() + at + kListening.size(), "%d %d", &proxy->port_, &proxy->admin_port_) != 2) {
        *error = "the fault proxy named no ports: " + out;
        return nullptr;
      }
      break;
    }
    if (std::chrono::steady_clock::now() > deadline || proxy->process_->Wait(std::chrono::milliseconds(20))) {
      *error = "the fault proxy did not start: " + out + proxy->process_->ErrorOutput();
      return nullptr;
    }
  }
  return proxy;
}

FaultProxy::~FaultProxy() {
  if (process_) {
    process_->SendSignal(SIGTERM);
    // A proxy that does not stop is killed by the process object.
    (void)process_->Wait(std::chrono::seconds(5));
  }
}

std::string FaultProxy::Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string FaultProxy::S3Host() const { return "s3.localhost:" + std::to_string(port_); }

JsonObject FaultProxy::SetFault(const JsonObject& fault) { return JsonObject(AdminPost("faults", fault)); }

JsonObject FaultProxy::SetFault(const std::string& kind, const std::string& path) {
  JsonObject fault;
  fault.SetString("kind", kind);
  if (!path.empty()) fault.SetString("path", path);
  return SetFault(fault);
}

void FaultProxy::ClearFaults() { AdminPost("faults/clear", JsonObject()); }

JsonArray FaultProxy::Requests(const std::string& path, int min) {
  std::string query;
  if (!path.empty()) query += "path=" + HttpClient::UrlEncode(path) + "&";
  if (min > 0) query += "min=" + std::to_string(min) + "&wait=" + std::to_string(kRequestWaitSeconds);
  return JsonArray(AdminGet("requests?" + query));
}

void FaultProxy::ClearRequests() { AdminPost("requests/clear", JsonObject()); }

Json FaultProxy::AdminGet(const std::string& what) {
  HttpClient client;
  client.SetTotalTimeout(kAdminTimeoutMs);
  std::string body;
  if (client.Get("http://127.0.0.1:" + std::to_string(admin_port_) + "/" + what, body) != HttpClient::kOk) {
    return Json();
  }
  return Json(body);
}

Json FaultProxy::AdminPost(const std::string& what, const Json& body) {
  HttpClient client;
  client.SetTotalTimeout(kAdminTimeoutMs);
  std::string answer;
  if (client.Post("http://127.0.0.1:" + std::to_string(admin_port_) + "/" + what, body.ToJsonString(), answer) !=
      HttpClient::kOk) {
    return Json();
  }
  return Json(answer);
}

}  // namespace LURNA::test
