#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct mg_connection;

namespace LURNA {
namespace platform {
class ReceiveDeadlines;
}

// What the embedded server tells a handler about one request. A plain value.
struct HttpRequestInfo {
  std::string method;
  std::string path;  // percent-decoded, without the query string
  std::optional<std::string> query_string;  // absent when the URL has no "?"
  std::string remote_address;
  int remote_port = 0;
  std::string local_address;  // the server's address; "" when it listens on a wildcard address
  int local_port = 0;
  int64_t content_length = -1;  // -1 when the request announces none
  std::vector<std::pair<std::string, std::string>> headers;
  // The server keeps a fixed number of headers and drops the rest unseen;
  // true when the request filled that table, so that some may be missing.
  bool headers_may_be_cut = false;

  // The first header of that name, compared case-insensitively; null when absent.
  [[nodiscard]] const std::string* FindHeader(const std::string& name) const;
  // How many headers have that name, compared case-insensitively.
  [[nodiscard]] size_t CountHeader(const std::string& name) const;
};

// One request's connection as a handler sees it: the body to read and the
// raw answer to write (head included). Borrowed from the server for the
// duration of the handler call; used by that handler's thread only.
class HttpConnection {
 public:
  static constexpr size_t kMaxBodySize = 64 * 1024;

  enum class BodyStatus {
    kComplete,    // `body` holds every announced byte
    kNoLength,    // no Content-Length: nothing was read
    kTooLarge,    // announced length above the limit: nothing was read
    kIncomplete,  // the peer closed or timed out, or the deadline passed, before the announced length
  };

  using Clock = std::chrono::steady_clock;

  // `body_deadline`: ReadBody gives up (kIncomplete) once it has passed, so
  // that a body sent slowly, byte by byte, cannot hold the worker for long.
  // A finite deadline needs `deadlines`, which stops the connection's
  // receiving when it passes; `request` gives the connection's ends.
  HttpConnection(mg_connection* connection, const HttpRequestInfo& request,
                 Clock::time_point body_deadline = Clock::time_point::max(),
                 platform::ReceiveDeadlines* deadlines = nullptr);
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  // Reads the whole body that Content-Length announces, in blocks, however
  // many pieces it arrives in. REQUIRES: called at most once per request.
  [[nodiscard]] BodyStatus ReadBody(std::string& body, size_t limit = kMaxBodySize);

  // Write raw bytes of the answer; false when the peer is gone.
  bool Write(const void* data, size_t length);
  bool Write(const std::string& text) { return Write(text.data(), text.size()); }
  bool Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Whether the request announced a body that was not read in full: the
  // connection is then closed after the answer, without waiting for the
  // rest of a body that a stalled or hostile peer may never send.
  [[nodiscard]] bool LeavesBodyUnread() const { return content_length_ > 0 && !body_complete_; }

 private:
  // Reads into `body` until it is full or the server's read gives up.
  size_t ReadInto(std::string& body);

  mg_connection* const connection_;
  const HttpRequestInfo& request_;
  const int64_t content_length_;
  const Clock::time_point body_deadline_;
  platform::ReceiveDeadlines* const deadlines_;
  bool body_complete_ = false;
};

}  // namespace LURNA
