/*
 * Runs a request on a service registered with LuService by a direct call, without the HTTP route's
 * access and callback checks.
 */
#include "daemon/lu_service_api.h"

#include "daemon/lu_service.h"
#include "daemon/service_delegate.h"
#include "foundation/logger.h"

namespace LURNA {

int LuServiceNativeApi::Call(const ServiceRequest& request, ServiceResponse& response) {
  if (service_ == nullptr) return kNoService;
  ServiceDelegate* delegate = service_->GetService(request.service);
  if (delegate == nullptr) {
    LU_LOG(ERROR, "[LuServiceNativeApi] Service not found");
    return kServiceNotFound;
  }
  // Exceptions from the service reach the caller here, whereas LuService::Dispatch turns them into
  // an error answer.
  return delegate->HandleRequest(request, response);
}

}  // namespace LURNA
