#pragma once

#include <functional>
#include <string>

namespace LURNA {

// A callable over an answer text: a plain function or an object's member
// function, plus a user-data pointer passed back on every call. A value;
// calling it is as thread-safe as the function it holds.
class ResponseCallback {
 public:
  using Function = int (*)(const std::string& text, void* user_data);

  // Holds no function: calls give -1.
  ResponseCallback() = default;
  ResponseCallback(Function function, void* user_data);
  template <typename Object>
  ResponseCallback(Object* object, int (Object::*member)(const std::string&, void*), void* user_data)
      : user_data_(user_data) {
    if (object != nullptr && member != nullptr) {
      function_ = [object, member](const std::string& text, void* data) { return (object->*member)(text, data); };
    }
  }

  // The function's result for (text, user data); -1 without a function.
  int operator()(const std::string& text) const;

 private:
  std::function<int(const std::string&, void*)> function_;
  void* user_data_ = nullptr;
};

// A ResponseCallback function whose user data is a ServiceResponse*: the
// text must be a JSON object, which becomes the response's body with HTTP
// status 200 (0). Anything else is logged at WARN and answered with the
// error "Invalid data received!" (-201).
int ParseJsonResponse(const std::string& text, void* service_response);

}  // namespace LURNA
