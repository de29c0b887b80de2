#pragma once

#include <memory>
#include <string>

namespace LURNA::platform {

// A named semaphore of the current user that starts at 1 and is used as a
// lock that outlives its holder: a process that dies while holding it leaves
// it taken, and any process of the user may give it back. The system name
// is "/" + name + "_<uid>", created owner-only (0600).
//
// Thread-safe (the kernel object is).
class NamedSemaphore {
 public:
  // Opens the semaphore, creating it at 1 when there is none. Null with
  // `*error` set when it cannot be opened.
  [[nodiscard]] static std::unique_ptr<NamedSemaphore> Open(const std::string& name, std::string* error);

  ~NamedSemaphore();
  NamedSemaphore(const NamedSemaphore&) = delete;
  NamedSemaphore& operator=(const NamedSemaphore&) = delete;

  // Takes it without waiting; false when it is taken.
  [[nodiscard]] bool TryTake();
  // Gives it back when it is taken (its value is 0); a free one stays free.
  void Release();

 private:
  explicit NamedSemaphore(void* handle) : handle_(handle) {}
  void* handle_;  // sem_t*
};

}  // namespace LURNA::platform
