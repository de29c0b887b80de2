#include "daemon/http_connection.h"

#include <civetweb.h>
#include <strings.h>

#include <cstdarg>
#include <cstdio>

namespace LURNA {

const std::string* HttpRequestInfo::FindHeader(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return &value;
  }
  return nullptr;
}

HttpConnection::BodyStatus HttpConnection::ReadBody(std::string& body, size_t limit) {
  body.clear();
  if (content_length_ < 0) return BodyStatus::kNoLength;
  if (static_cast<uint64_t>(content_length_) > limit) return BodyStatus::kTooLarge;
  body.resize(static_cast<size_t>(content_length_));
  size_t received = 0;
  while (received < body.size()) {
    // One read returns what has arrived so far; a slow peer sends in pieces.
    const int n = mg_read(connection_, body.data() + received, body.size() - received);
    if (n <= 0) {
      body.resize(received);
      return BodyStatus::kIncomplete;
    }
    received += static_cast<size_t>(n);
  }
  body_complete_ = true;
  return BodyStatus::kComplete;
}

bool HttpConnection::Write(const void* data, size_t length) {
  if (length == 0) return true;
  return mg_write(connection_, data, length) == static_cast<int>(length);
}

bool HttpConnection::Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length < 0) {
    va_end(args);
    return false;
  }
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  text.resize(static_cast<size_t>(length));
  return Write(text);
}

}  // namespace LURNA
