/*
 * Keeps the command table of one local service and runs the handler a request names. Initialize
 * fills the table through the derived class's RegisterCommands; HandleRequest, GetCommandList and
 * RegisterCommand then share it under one mutex. Names pass through CommandKey both when stored
 * and when looked up, so "GetStatus" finds "getstatus".
 */
#include "daemon/service_delegate.h"

#include "LuNetwork/http_client.h"
#include "daemon/lu_service_api.h"
#include "daemon/service_names.h"

namespace LURNA {

ServiceDelegate::ServiceDelegate() : owner_(nullptr) {}

ServiceDelegate::ServiceDelegate(LuService* owner)
    : owner_(owner), native_api_(std::make_unique<LuServiceNativeApi>(owner)) {}

// Defined here because the header only forward-declares LuServiceNativeApi, and unique_ptr needs
// the complete type to delete it.
ServiceDelegate::~ServiceDelegate() = default;

bool ServiceDelegate::Initialize() {
  RegisterCommands();
  return true;
}

void ServiceDelegate::Uninitialize() {}

int ServiceDelegate::HandleRequest(const ServiceRequest& request, ServiceResponse& response) {
  // Filled inside the locked block and called after it, so a handler may itself call
  // RegisterCommand or GetCommandList without deadlocking on the non-recursive mutex.
  std::shared_ptr<callback_t> callback;
  {
    std::lock_guard lock(mutex_);
    auto it = commands_.find(CommandKey(request.command));
    if (it == commands_.end()) return kCommandNotFound;
    callback = it->second;
  }
  return (*callback)(request, response);
}

void ServiceDelegate::GetCommandList(std::vector<std::string>& names) const {
  std::lock_guard lock(mutex_);
  for (const auto& [name, callback] : commands_) names.push_back(name);
}

void ServiceDelegate::RegisterCommand(const std::string& name, std::unique_ptr<callback_t> callback) {
  if (callback == nullptr) return;
  std::lock_guard lock(mutex_);
  commands_[CommandKey(name)] = std::move(callback);
}

int ServiceDelegate::HttpGet(const std::string& url, ResponseCallback& callback) {
  HttpClient client;
  std::string body;
  const int result = client.Get(url, body);
  // A failed transfer never reaches the callback.
  return result == HttpClient::kOk ? callback(body) : result;
}

int ServiceDelegate::HttpPost(const std::string& url, const std::string& data, ResponseCallback& callback) {
  HttpClient client;
  std::string body;
  const int result = client.Post(url, data, body);
  return result == HttpClient::kOk ? callback(body) : result;
}

int ServiceDelegate::CallService(const ServiceRequest& request, ServiceResponse& response) {
  if (native_api_ == nullptr) return -1;
  return native_api_->Call(request, response);
}

}  // namespace LURNA
