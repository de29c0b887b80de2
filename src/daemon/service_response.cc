/*
 * Builds the JSON answer to a command by setting members of body, and maps format to a content
 * type. The setters work independently: SetStatus touches only "status", so an "error" set earlier
 * stays in the answer.
 */
#include "daemon/service_response.h"

namespace LURNA {

ServiceResponse::ServiceResponse() = default;

// Cloning keeps later setter calls from changing the caller's JSON.
ServiceResponse::ServiceResponse(const Json& content, int http_status)
    : http_status(http_status), body(content.Clone()) {}

void ServiceResponse::SetStatus(const std::string& status) { body.SetString("status", status); }

void ServiceResponse::SetError(const std::string& message) {
  body.SetString("status", "error");
  body.SetString("error", message);
}

void ServiceResponse::SetData(const JsonObject& data) { body.Set("data", data); }

void ServiceResponse::SetData(const JsonArray& data) { body.Set("data", data); }

void ServiceResponse::SetData(int64_t data) { body.SetInt64("data", data); }

const char* ServiceResponse::ContentType() const {
  switch (format) {
    case kFormatText:
      return "text/plain";
    case kFormatJavascript:
      return "text/javascript";
    default:
      return "text/html";
  }
}

}  // namespace LURNA
