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

size_t HttpRequestInfo::CountHeader(const std::string& name) const {
  size_t count = 0;
  for (const auto& [key, value] : headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) ++count;
  }
  return count;
}

HttpConnection::BodyStatus HttpConnection::ReadBody(std::string& body, size_t limit) {
  body.clear();
  if (content_length_ < 0) return BodyStatus::kNoLength;
  if (static_cast<uint64_t>(content_length_) > limit) return BodyStatus::kTooLarge;
  body.resize(static_cast<size_t>(content_length_));
  size_t received = 0;
  while (received < body.size()) {
    // The server's read waits until it has filled what it was asked for,
    // however slowly the bytes come; byte by byte, the deadline is looked
    // at as often as a byte arrives. What the server holds already
    // (normally the whole body, sent with the head) is copied, not received.
    const int n = mg_read(connection_, body.data() + received, 1);
    if (n <= 0 || Clock::now() > body_deadline_) {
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
