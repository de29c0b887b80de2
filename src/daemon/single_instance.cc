#include "daemon/single_instance.h"

#include <iostream>
#include <memory>
#include <mutex>

#include "LuNetwork/http_client.h"
#include "foundation/no_destructor.h"
#include "platform/named_semaphore.h"

namespace LURNA {
namespace {

// The holder is asked on the fixed port, whatever the listening settings say.
constexpr char kProbeUrl[] = "http://127.0.0.1:47688/lurna/lusync/getstatus";
constexpr int kProbeTimeoutMs = 5000;

struct Guard {
  std::mutex mutex;
  std::string name = "LuSync";
  std::unique_ptr<platform::NamedSemaphore> semaphore;  // opened on first use
};

Guard& TheGuard() {
  static NoDestructor<Guard> guard;
  return *guard;
}

platform::NamedSemaphore* Semaphore() {
  Guard& guard = TheGuard();
  std::lock_guard lock(guard.mutex);
  if (!guard.semaphore) {
    std::string error;
    guard.semaphore = platform::NamedSemaphore::Open(guard.name, &error);
    if (!guard.semaphore) std::cerr << "Cannot open the single-instance lock: " << error << "\n";
  }
  return guard.semaphore.get();
}

}  // namespace

void SetSingleInstanceNamePrefixForTest(const std::string& prefix) {
  Guard& guard = TheGuard();
  std::lock_guard lock(guard.mutex);
  guard.name = "LuSync" + prefix;
  // Semaphore names are single path components.
  for (char& c : guard.name) {
    if (c == '/') c = '_';
  }
  guard.semaphore.reset();
}

bool TryLockSingleInstance() {
  platform::NamedSemaphore* semaphore = Semaphore();
  return semaphore != nullptr && semaphore->TryTake();
}

void UnlockSingleInstance() {
  if (platform::NamedSemaphore* semaphore = Semaphore()) semaphore->Release();
}

bool CheckSingleInstance() {
  if (TryLockSingleInstance()) return true;
  HttpClient client;
  client.SetTotalTimeout(kProbeTimeoutMs);
  std::string body;
  if (client.Get(kProbeUrl, body) != HttpClient::kOk || body.empty()) {
    std::cerr << "LuSync didn't shutdown correctly!" << std::endl;
    UnlockSingleInstance();
    return TryLockSingleInstance();
  }
  return false;
}

}  // namespace LURNA
