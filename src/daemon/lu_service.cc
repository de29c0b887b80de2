#include "daemon/lu_service.h"

#include <chrono>
#include <thread>

#include "cloud/api_defaults.h"
#include "daemon/service_delegate.h"
#include "daemon/service_names.h"
#include "foundation/logger.h"
#include "platform/system_limits.h"

namespace LURNA {
namespace {

// The second port of the server is stored only; nothing listens on it.
constexpr int kSecondPort = 8081;
// How long Stop waits for answers still being written.
constexpr auto kInFlightWait = std::chrono::seconds(2);

}  // namespace

LuService::LuService()
    : web_base_url_(kDefaultWebBaseUrl), access_policy_(std::make_shared<LocalAccessPolicy>(web_base_url_, 0)) {}

LuService::~LuService() {
  if (started_ || server_ != nullptr) Stop();
}

bool LuService::Start(const std::string& host, int port) {
  if (started_) {
    LU_LOG(ERROR, "LuService already initialized!");
    return false;
  }
  LU_LOG(DEBUG, "Starting http server ...");
  host_ = host;
  port_ = port;
  server_ = std::make_unique<HttpServer>();
  server_->SetHost(host_);
  server_->SetPorts(port_, kSecondPort);
  server_->SetOption("num_threads", std::to_string(kWorkerThreads));
  server_->SetOption("request_timeout_ms", std::to_string(request_timeout_.count()));
  // Connections another user opens wait in the accept queue until they are
  // reset; a full queue would drop the owner's.
  server_->SetOption("listen_backlog", std::to_string(platform::LargestListenBacklog()));

  // Commands are registered before the server accepts its first request, so
  // that no request sees a half-filled command table.
  for (const auto& [name, delegate] : ServicesSnapshot()) {
    LU_LOG(DEBUG, "Initialize Service '%s' ...", name.c_str());
    if (!delegate->Initialize()) LU_LOG(ERROR, "Cannot initialize service '%s'!", name.c_str());
  }

  if (!CreateHttpServer()) {
    LU_LOG(ERROR, "[LuService] Cannot start luservice http server!");
    server_.reset();
    return false;
  }
  LU_LOG(LOG, "[LuService] Service started ...");
  started_ = true;
  return true;
}

bool LuService::StartOnAnyAddress() { return Start("0.0.0.0", kDefaultPort); }

bool LuService::CreateHttpServer() {
  if (http_running_) return true;
  if (server_ == nullptr) {
    LU_LOG(ERROR, "[LuService] Failed to create http server!");
    return false;
  }
  server_->SetGate(&LuService::AdmitPeer, this);
  // Another user's connection is reset before it can hold a worker.
  server_->SetConnectionGate([this](const platform::TcpEndpoint& peer, const platform::TcpEndpoint& local) {
    return peer_gate_.AdmitsConnection(peer, local);
  });
  server_->RegisterHandler("^/lurna/.*", &LuService::OnHttpRequest, this);
  // Pages of the service's own origins are judged by its port: the one
  // asked for, or the one bound for port 0 (which no page knows before).
  SetServicePort(port_);
  if (server_->Start()) {
    SetServicePort(server_->ListeningPort());
    LU_LOG(VERBOSE, "[LuService] Http server is running at http://%s:%d/lurna/", host_.c_str(), port_);
    http_running_ = true;
  } else {
    SetServicePort(0);
  }
  return http_running_;
}

void LuService::Stop() {
  // A handler that asked for the stop (the shutdown command) is still
  // writing its answer.
  const auto deadline = std::chrono::steady_clock::now() + kInFlightWait;
  while (requests_in_flight_.load() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (const auto& [name, delegate] : ServicesSnapshot()) {
    LU_LOG(LOG, "Stopping Service '%s' ...", name.c_str());
    delegate->Uninitialize();
  }
  StopHttpServer();
  server_.reset();
  LU_LOG(LOG, "[LuService] Service is stopped ...");
  started_ = false;
}

void LuService::StopHttpServer() {
  if (http_running_ && server_ != nullptr) {
    LU_LOG(LOG, "[LuService] Stopping HTTP server ... ");
    server_->Stop();
  }
  http_running_ = false;
  SetServicePort(0);
}

bool LuService::AddService(const std::string& name, ServiceDelegate* delegate) {
  const std::string key = ServiceKey(name);
  if (key.empty() || delegate == nullptr) {
    LU_LOG(ERROR, "[LuService] Invalid ServiceName or ServiceDelegate!");
    return false;
  }
  std::lock_guard lock(mutex_);
  auto [it, added] = services_.try_emplace(key, delegate);
  if (!added) {
    LU_LOG(WARN, "[LuService] Service %s already added, replacing with new one", key.c_str());
    it->second = delegate;
  }
  return true;
}

ServiceDelegate* LuService::GetService(const std::string& name) const {
  const std::string key = ServiceKey(name);
  std::lock_guard lock(mutex_);
  auto it = services_.find(key);
  return it != services_.end() ? it->second : nullptr;
}

int LuService::GetServiceNames(std::vector<std::string>& names) const {
  std::lock_guard lock(mutex_);
  for (const auto& [name, delegate] : services_) names.push_back(name);
  return static_cast<int>(services_.size());
}

void LuService::SetWebBaseUrl(const std::string& url) {
  std::lock_guard lock(mutex_);
  web_base_url_ = url;
  access_policy_ = std::make_shared<const LocalAccessPolicy>(web_base_url_, service_port_);
}

void LuService::SetServicePort(int port) {
  std::lock_guard lock(mutex_);
  service_port_ = port;
  access_policy_ = std::make_shared<const LocalAccessPolicy>(web_base_url_, service_port_);
}

std::shared_ptr<const LocalAccessPolicy> LuService::AccessPolicy() const {
  std::lock_guard lock(mutex_);
  return access_policy_;
}

std::map<std::string, ServiceDelegate*> LuService::ServicesSnapshot() const {
  std::lock_guard lock(mutex_);
  return services_;
}

int LuService::ListeningPortForTest() const { return server_ != nullptr ? server_->ListeningPort() : 0; }

}  // namespace LURNA
