#pragma once

#include <cstdint>
#include <string>

#include "foundation/json.h"

namespace LURNA {

// The answer to one local command: a JSON object with "status" ("success"
// or "error"), "error" (the message) and, where a command gives one,
// "data", in the order the handler set them. Always sent with HTTP status
// 200. A value, used by one request's thread.
class ServiceResponse {
 public:
  // Selects the Content-Type: kFormatText "text/plain", kFormatJavascript
  // "text/javascript", any other value "text/html".
  static constexpr int kFormatText = 0;
  static constexpr int kFormatJavascript = 4;

  // HTTP status 200, format 4, an empty body.
  ServiceResponse();
  // A deep copy of `content` (when it is an object) as the body, format 4.
  ServiceResponse(const Json& content, int http_status);
  ServiceResponse(const ServiceResponse& other) = default;
  ServiceResponse& operator=(const ServiceResponse& other) = default;

  // "status" = status.
  void SetStatus(const std::string& status);
  // "status" = "error", "error" = message.
  void SetError(const std::string& message);
  // "data" = the value (shared).
  void SetData(const JsonObject& data);
  void SetData(const JsonArray& data);
  void SetData(int64_t data);

  [[nodiscard]] const char* ContentType() const;

  int http_status = 200;
  int format = kFormatJavascript;
  std::string message;  // read by nothing
  JsonObject body;
};

}  // namespace LURNA
