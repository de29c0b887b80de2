#include "LuNetwork/curl_handle.h"

#include <array>
#include <mutex>
#include <string>

#include "foundation/no_destructor.h"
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

// The process's DNS answers and TLS sessions, shared by every handle. It is
// never destroyed: threads that end after main returns may still use it.
class SharedCache {
 public:
  SharedCache() {
    share_ = curl_share_init();
    if (share_ == nullptr) return;
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &SharedCache::Lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &SharedCache::Unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  SharedCache(const SharedCache&) = delete;
  SharedCache& operator=(const SharedCache&) = delete;

  [[nodiscard]] CURLSH* get() const { return share_; }

 private:
  // One lock per kind of data, as libcurl asks.
  std::mutex& MutexOf(curl_lock_data data) {
    const auto index = static_cast<size_t>(data);
    return mutexes_[index < mutexes_.size() ? index : 0];
  }
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<SharedCache*>(self)->MutexOf(data).lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* self) { static_cast<SharedCache*>(self)->MutexOf(data).unlock(); }

  CURLSH* share_ = nullptr;  // constant after construction
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
};

CURLSH* Shared() {
  static NoDestructor<SharedCache> cache;
  return cache->get();
}

// The thread's kept handle; closed (with its connections) when the thread ends.
struct ThreadSlot {
  Handle handle;
  bool lent = false;
};
thread_local ThreadSlot t_slot;

}  // namespace

Handle MakeHandle() {
  if (!InitialiseOnce()) return nullptr;
  return Handle(curl_easy_init());
}

namespace {

// A handle for requests, on the process's shared cache.
Handle MakeSharingHandle() {
  Handle handle = MakeHandle();
  if (handle && Shared() != nullptr) curl_easy_setopt(handle.get(), CURLOPT_SHARE, Shared());
  return handle;
}

}  // namespace

LeasedHandle::LeasedHandle() {
  if (t_slot.lent) {
    own_ = MakeSharingHandle();
    handle_ = own_.get();
    return;
  }
  if (!t_slot.handle) t_slot.handle = MakeSharingHandle();
  handle_ = t_slot.handle.get();
  kept_ = handle_ != nullptr;
  t_slot.lent = kept_;
}

LeasedHandle::~LeasedHandle() {
  if (!kept_) return;
  // Back to the defaults now: the request's buffers and callbacks end with
  // this lease. The share stays attached through the reset.
  curl_easy_reset(handle_);
  t_slot.lent = false;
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
