#pragma once

#include <curl/curl.h>

#include <memory>

namespace LURNA::curl {

struct HandleDeleter {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
// One libcurl easy handle, released on every path.
using Handle = std::unique_ptr<CURL, HandleDeleter>;

// Initialises libcurl for the process on the first call (thread-safe), then
// creates an easy handle; null when either fails.
[[nodiscard]] Handle MakeHandle();

// The calling thread's kept easy handle, lent for one request. Consecutive
// requests of a thread reuse its connections (HTTP keep-alive) and so their
// TLS sessions; a thread's first connection to a host resumes the TLS
// session another thread made: the lent handles share one process-wide
// cache of DNS answers and TLS sessions (never their connections, which
// libcurl cannot share between threads). libcurl reuses a
// connection only for a request to the same host, port and scheme with the
// same proxy and TLS settings (trusted certificates, verification).
//
// Every option goes back to libcurl's defaults when the lease ends (the
// connections and caches stay), so no setting, buffer or callback of one
// request reaches the next: each request sets all it needs. A thread that
// asks again while it holds the lease (a callback that makes a request)
// gets a handle of its own, released with its lease. The kept handle and
// its connections are closed when the thread ends.
//
// Not thread-safe: a lease belongs to the thread that took it.
class LeasedHandle {
 public:
  LeasedHandle();
  ~LeasedHandle();
  LeasedHandle(const LeasedHandle&) = delete;
  LeasedHandle& operator=(const LeasedHandle&) = delete;

  // Null when libcurl could not give a handle.
  [[nodiscard]] CURL* get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  CURL* handle_ = nullptr;
  Handle own_;          // a nested lease's handle of its own
  bool kept_ = false;   // handle_ is the thread's kept handle
};

// Sends requests to loopback addresses (127.0.0.0/8, localhost and its
// subdomains, ::1) straight to the peer, never through a proxy; every other
// request keeps the user's proxy settings, no_proxy included.
void KeepLoopbackOffProxies(CURL* handle);

// The library's error text of a failed transfer, or the code's generic text
// when the library left the buffer empty.
[[nodiscard]] const char* ErrorText(const char* buffer, CURLcode code);

}  // namespace LURNA::curl
