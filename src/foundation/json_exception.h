#pragma once

#include <exception>
#include <string>
#include <utility>

namespace LURNA {

// Misuse of a JSON value: text that is not the expected kind, or a value of
// the wrong type where a particular type is required.
class JsonException : public std::exception {
 public:
  explicit JsonException(std::string message) : message_(std::move(message)) {}
  [[nodiscard]] const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// A member that JsonObject::operator[] was asked for does not exist.
class KeyNotFound : public std::exception {
 public:
  explicit KeyNotFound(const std::string& key) : key_(key), message_("Key not found! key: " + key) {}
  [[nodiscard]] const std::string& key() const { return key_; }
  [[nodiscard]] const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string key_;
  std::string message_;
};

}  // namespace LURNA
