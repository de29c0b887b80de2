#pragma once

#include "daemon/service_request.h"
#include "daemon/service_response.h"

namespace LURNA {

class LuService;

// An in-process way to send a request to a registered service.
class LuServiceApi {
 public:
  LuServiceApi() = default;
  virtual ~LuServiceApi() = default;
  LuServiceApi(const LuServiceApi&) = delete;
  LuServiceApi& operator=(const LuServiceApi&) = delete;

  virtual int Call(const ServiceRequest& request, ServiceResponse& response) = 0;
};

// Sends requests to the services of one LuService (not owned), on the
// caller's thread.
class LuServiceNativeApi : public LuServiceApi {
 public:
  static constexpr int kServiceNotFound = -200;
  static constexpr int kNoService = -999;

  explicit LuServiceNativeApi(LuService* service) : service_(service) {}

  // kNoService without a LuService, kServiceNotFound (logged) for a service
  // that is not registered, else the service's HandleRequest.
  int Call(const ServiceRequest& request, ServiceResponse& response) override;

 private:
  LuService* const service_;
};

}  // namespace LURNA
