#include "LuNetwork/curl_handle.h"

#include <mutex>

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

const char* ErrorText(const char* buffer, CURLcode code) {
  return buffer != nullptr && buffer[0] != '\0' ? buffer : curl_easy_strerror(code);
}

}  // namespace LURNA::curl
