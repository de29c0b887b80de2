#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "daemon/response_callback.h"
#include "daemon/service_request.h"
#include "daemon/service_response.h"
#include "foundation/logger.h"

namespace LURNA {

class LuService;
class LuServiceNativeApi;

// Base of one local service (such as "lusync"): a table of commands, each
// a handler that reads a ServiceRequest and fills a ServiceResponse.
//
// Thread-safety: HandleRequest runs concurrently on the web server's worker
// threads; the command table is guarded, and handlers run without the lock,
// so they rely on the managers' own locks. Commands are registered by
// Initialize, which the command service calls before it accepts requests.
class ServiceDelegate {
 public:
  // A command handler. Runs on a web-server worker thread; an exception it
  // throws is caught by the command service and answered "Internal error!".
  class callback_t {
   public:
    virtual ~callback_t() = default;
    virtual int operator()(const ServiceRequest& request, ServiceResponse& response) = 0;
  };

  // A handler that is a member function of the service object.
  template <typename Service>
  class CommandCallback : public callback_t {
   public:
    using Member = int (Service::*)(const ServiceRequest&, ServiceResponse&);

    CommandCallback(Service* service, Member member) : service_(service), member_(member) {}

    int operator()(const ServiceRequest& request, ServiceResponse& response) override {
      if (service_ == nullptr || member_ == nullptr) {
        LU_LOG(ERROR, "[FATAL] invalid object or function!");
        return -1;
      }
      return (service_->*member_)(request, response);
    }

   private:
    Service* const service_;  // not owned
    const Member member_;
  };

  // Results of HandleRequest besides the handler's own.
  static constexpr int kOk = 0;
  static constexpr int kParameterMissing = -201;
  static constexpr int kCommandNotFound = -203;

  // A service without an owner and without an in-process API.
  ServiceDelegate();
  // A service that can call the owner's other services in process.
  explicit ServiceDelegate(LuService* owner);
  virtual ~ServiceDelegate();
  ServiceDelegate(const ServiceDelegate&) = delete;
  ServiceDelegate& operator=(const ServiceDelegate&) = delete;

  // RegisterCommands; true.
  virtual bool Initialize();
  virtual void Uninitialize();
  // The handler registered under the lower-cased command: its result, or
  // kCommandNotFound when there is none.
  virtual int HandleRequest(const ServiceRequest& request, ServiceResponse& response);
  // Appends the registered (lower-case) names in name order.
  virtual void GetCommandList(std::vector<std::string>& names) const;
  // Stores `callback` under the lower-cased name, replacing an earlier one.
  // A null callback is ignored.
  virtual void RegisterCommand(const std::string& name, std::unique_ptr<callback_t> callback);
  // Each service registers its commands here.
  virtual void RegisterCommands() = 0;
  // HttpClient::Get / Post of `url`; on 0 the callback's result for the
  // answer, else the client's result.
  virtual int HttpGet(const std::string& url, ResponseCallback& callback);
  virtual int HttpPost(const std::string& url, const std::string& data, ResponseCallback& callback);
  // The request sent to a service of the owner, in process; -1 without an owner.
  virtual int CallService(const ServiceRequest& request, ServiceResponse& response);

 private:
  mutable std::mutex mutex_;
  // Shared so that a handler being run survives its replacement.
  std::map<std::string, std::shared_ptr<callback_t>> commands_;  // guarded by mutex_

  // Constant after construction.
  LuService* const owner_;  // not owned
  const std::unique_ptr<LuServiceNativeApi> native_api_;
};

// A handler calling `member` on `service` (not owned).
template <typename Service>
[[nodiscard]] std::unique_ptr<ServiceDelegate::callback_t> MakeCommandCallback(
    Service* service, typename ServiceDelegate::CommandCallback<Service>::Member member) {
  return std::make_unique<ServiceDelegate::CommandCallback<Service>>(service, member);
}

}  // namespace LURNA
