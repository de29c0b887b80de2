#include "LuNetwork/curl_handle.h"

#include <mutex>
#include <string>

#include "platform/environment.h"

namespace LURNA::curl {
namespace {

bool InitialiseOnce() {
  static std::once_flag once;
  static bool ok = false;
  // curl_global_init is not safe against a concurrent first call; the
  // handle creation below would run it implicitly and unguarded.
  std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ok;
}

}  // namespace

Handle MakeHandle() {
  if (!InitialiseOnce()) return nullptr;
  return Handle(curl_easy_init());
}

void KeepLoopbackOffProxies(CURL* handle) {
  // Setting the option replaces the user's no_proxy, so that list is kept in it.
  constexpr char kLoopback[] = "127.0.0.0/8,localhost,::1";
  std::string list = kLoopback;
  auto user = platform::GetEnv("no_proxy");
  if (!user || user->empty()) user = platform::GetEnv("NO_PROXY");
  if (user && !user->empty()) {
    // "*" means every host, but only as the whole list.
    list = *user == "*" ? *user : list + "," + *user;
  }
  curl_easy_setopt(handle, CURLOPT_NOPROXY, list.c_str());
}

const char* ErrorText(const char* buffer, CURLcode code) {
  return buffer != nullptr && buffer[0] != '\0' ? buffer : curl_easy_strerror(code);
}

}  // namespace LURNA::curl
