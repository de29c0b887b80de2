/*
 * Wraps a function with its user data, and supplies one such function that turns an answer text
 * into a ServiceResponse.
 */
#include "daemon/response_callback.h"

#include "daemon/service_response.h"
#include "foundation/json.h"
#include "foundation/log_escape.h"
#include "foundation/logger.h"
#include "foundation/secret_mask.h"

namespace LURNA {

ResponseCallback::ResponseCallback(Function function, void* user_data) : user_data_(user_data) {
  // A null function leaves function_ empty, which the call operator answers with -1.
  if (function != nullptr) function_ = function;
}

int ResponseCallback::operator()(const std::string& text) const {
  if (!function_) return -1;
  return function_(text, user_data_);
}

int ParseJsonResponse(const std::string& text, void* service_response) {
  auto* response = static_cast<ServiceResponse*>(service_response);
  if (response == nullptr) return -1;
  const Json value(text);
  if (!value.IsObject()) {
    // Secrets are masked before the text is shortened, since a secret cut in half might no longer
    // be recognised.
    LU_LOG(WARN,
           "[ServiceDelegate] Invalid data received! %s:", LogEscape(MaskSecrets(text), kLoggedBodyLimit).c_str());
    response->SetError("Invalid data received!");
    return -201;
  }
  *response = ServiceResponse(value, 200);
  return 0;
}

}  // namespace LURNA
