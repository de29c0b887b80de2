#include "daemon/single_instance.h"

#include <algorithm>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "LuNetwork/http_client.h"
#include "foundation/json.h"
#include "foundation/json_object.h"
#include "foundation/no_destructor.h"
#include "platform/instance_lock.h"

namespace LURNA {
namespace {

using Clock = std::chrono::steady_clock;

// The holder is asked on the fixed port, whatever the listening settings say.
constexpr int kFixedProbePort = 47688;
constexpr std::chrono::milliseconds kProbeTimeout{5000};
constexpr std::chrono::milliseconds kRetryPause{250};

struct Guard {
  std::mutex mutex;
  // Guarded by mutex.
  std::string name = "LuSync";
  int probe_port = kFixedProbePort;
  std::chrono::milliseconds wait = kSingleInstanceWait;
  std::unique_ptr<platform::InstanceLock> lock;
};

Guard& TheGuard() {
  static NoDestructor<Guard> guard;
  return *guard;
}

// True when a running daemon answers the status command within `timeout`.
bool HolderAnswers(int port, std::chrono::milliseconds timeout) {
  HttpClient client;
  client.SetTotalTimeout(static_cast<int>(std::max(timeout, std::chrono::milliseconds(100)).count()));
  std::string body;
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/lurna/lusync/getstatus";
  if (client.Get(url, body) != HttpClient::kOk || body.empty()) return false;
  // A daemon that is shutting down answers with an error: it is ending.
  try {
    std::string status;
    return JsonObject(Json(body)).GetString("status", status) && status == "success";
  } catch (const std::exception&) {
    return true;  // an answer all the same
  }
}

bool TryTake(std::optional<int>* left_by) {
  Guard& guard = TheGuard();
  std::lock_guard lock(guard.mutex);
  return guard.lock != nullptr && guard.lock->TryTake(left_by);
}

}  // namespace

void SetSingleInstanceForTest(const std::string& suffix, int probe_port, std::chrono::milliseconds wait) {
  Guard& guard = TheGuard();
  std::lock_guard lock(guard.mutex);
  guard.name = "LuSync" + suffix;
  // Object names are single path components.
  for (char& c : guard.name) {
    if (c == '/') c = '_';
  }
  guard.probe_port = probe_port;
  guard.wait = wait;
  guard.lock.reset();
}

bool OpenSingleInstance() {
  Guard& guard = TheGuard();
  std::lock_guard lock(guard.mutex);
  if (guard.lock) return true;
  try {
    guard.lock = platform::InstanceLock::Open(guard.name);
    return true;
  } catch (const std::exception& e) {
    std::cerr << "FATAL: ERROR: " << e.what() << std::endl;
    return false;
  }
}

bool TryLockSingleInstance() { return TryTake(nullptr); }

void UnlockSingleInstance() {
  Guard& guard = TheGuard();
  std::lock_guard lock(guard.mutex);
  if (guard.lock) guard.lock->Release();
}

bool CheckSingleInstance() {
  std::optional<int> left_by;
  if (TryTake(&left_by)) {
    if (left_by) std::cerr << "LuSync didn't shutdown correctly!" << std::endl;
    return true;
  }
  int port;
  std::chrono::milliseconds wait;
  {
    Guard& guard = TheGuard();
    std::lock_guard lock(guard.mutex);
    port = guard.probe_port;
    wait = guard.wait;
  }
  // The holder is alive: the kernel would have freed the guard otherwise.
  const Clock::time_point deadline = Clock::now() + wait;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (HolderAnswers(port, std::min(kProbeTimeout, left))) return false;
    if (TryTake(nullptr)) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(kRetryPause, deadline - Clock::now()));
    if (TryTake(nullptr)) return true;
  }
}

}  // namespace LURNA
