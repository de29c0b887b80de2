/*
 * Gives a request handler the body of its request and a way to write raw answer bytes, both over
 * civetweb's connection. ReadBody checks the announced length, then lets ReadInto fetch the bytes,
 * under an armed deadline when a finite one was set. Only a full read sets the flag behind
 * LeavesBodyUnread, from which the server decides how to end the connection.
 */
#include "daemon/http_connection.h"

#include <civetweb.h>
#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <optional>

#include "foundation/logger.h"
#include "platform/connection_socket.h"
#include "platform/receive_deadlines.h"

namespace LURNA {

// The pointer leads into `headers`, so it is valid only while that list is unchanged.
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

// `request` is kept by reference and must outlive this object.
HttpConnection::HttpConnection(mg_connection* connection, const HttpRequestInfo& request,
                               Clock::time_point body_deadline, platform::ReceiveDeadlines* deadlines)
    : connection_(connection),
      request_(request),
      content_length_(request.content_length),
      body_deadline_(body_deadline),
      deadlines_(deadlines) {}

size_t HttpConnection::ReadInto(std::string& body) {
  size_t received = 0;
  while (received < body.size()) {
    // The server copies what it already holds (often the whole body, sent
    // with the head), then waits until it has all that was asked for.
    const int n = mg_read(connection_, body.data() + received, body.size() - received);
    // Zero or a negative result ends the loop; the caller sees the shortfall from the returned
    // count.
    if (n <= 0) break;
    received += static_cast<size_t>(n);
  }
  return received;
}

HttpConnection::BodyStatus HttpConnection::ReadBody(std::string& body, size_t limit) {
  body.clear();
  // Must precede the unsigned comparison, where -1 would become a huge length and be reported as
  // kTooLarge.
  if (content_length_ < 0) return BodyStatus::kNoLength;
  if (static_cast<uint64_t>(content_length_) > limit) return BodyStatus::kTooLarge;
  // Memory is taken only after the limit check, so an announced length cannot force a larger
  // allocation.
  body.resize(static_cast<size_t>(content_length_));
  size_t received = 0;
  if (body_deadline_ == Clock::time_point::max()) {
    received = ReadInto(body);
  } else {
    // The server's read goes on as long as bytes keep coming, however
    // slowly; at the deadline the connection stops receiving, which ends it.
    const std::optional<int> socket =
        deadlines_ == nullptr ? std::nullopt
                              : platform::FindConnectionSocket({request_.local_address, request_.local_port},
                                                               {request_.remote_address, request_.remote_port});
    // Without a socket the deadline could not be enforced, so nothing is read.
    if (!socket) {
      LU_LOG(ERROR, "[HttpServer] Cannot watch the connection from %s:%d; its body is not read",
             request_.remote_address.c_str(), request_.remote_port);
      body.clear();
      return BodyStatus::kIncomplete;
    }
    const uint64_t armed = deadlines_->Arm(*socket, body_deadline_);
    received = ReadInto(body);
    // Disarmed right after the read, so that the deadline covers the body alone and not the
    // answer.
    deadlines_->Disarm(armed);
  }
  // With 1000 bytes announced and 400 received, `body` keeps those 400 and the flag stays false.
  if (received < body.size()) {
    body.resize(received);
    return BodyStatus::kIncomplete;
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
  // The first vsnprintf, which only measures, uses up its argument list; the second needs a fresh
  // one.
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length < 0) {
    va_end(args);
    return false;
  }
  // One byte more than the text, for the terminating null that vsnprintf writes; the later resize
  // drops it, so it is not sent.
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  text.resize(static_cast<size_t>(length));
  return Write(text);
}

}  // namespace LURNA
