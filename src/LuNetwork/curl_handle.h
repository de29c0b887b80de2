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

// Sends requests to loopback addresses (127.0.0.0/8, localhost and its
// subdomains, ::1) straight to the peer, never through a proxy; every other
// request keeps the user's proxy settings, no_proxy included.
void KeepLoopbackOffProxies(CURL* handle);

// The library's error text of a failed transfer, or the code's generic text
// when the library left the buffer empty.
[[nodiscard]] const char* ErrorText(const char* buffer, CURLcode code);

}  // namespace LURNA::curl
