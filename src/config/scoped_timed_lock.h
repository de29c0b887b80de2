#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/shared_memory.h"

namespace LURNA {

// A mutex shared between processes: a 32-bit word in a shared segment that
// holds 0 when free and the holder's process id when taken. Keeps its
// segment mapped for as long as it lives.
//
// Thread-safe. The word itself does not tell threads of one process apart;
// ScopedTimedLock serialises them on a process-local mutex first.
class LockWord {
 public:
  // REQUIRES: `word` lies in `segment` and is suitably aligned.
  LockWord(std::shared_ptr<platform::SharedSegment> segment, int32_t* word);
  LockWord(const LockWord&) = delete;
  LockWord& operator=(const LockWord&) = delete;

  // Takes the word when it is free.
  [[nodiscard]] bool TryLock();
  // Takes it, however long that takes (1 ms between tries). For diagnostics.
  void Lock();
  // Frees it when this process holds it.
  void Unlock();
  // Frees it whoever holds it.
  void ForceUnlock();
  // Frees it when its holder has ended or is this process; true when done.
  [[nodiscard]] bool BreakIfStale();
  // 0 when free.
  [[nodiscard]] int32_t Holder() const;

  // Serialises the scoped holders of this process.
  std::mutex& LocalMutex() { return local_mutex_; }

 private:
  std::shared_ptr<platform::SharedSegment> segment_;
  int32_t* word_;
  std::mutex local_mutex_;
};

// Holds a LockWord for its scope. A holder that keeps the word past
// `timeout` is taken for dead and its lock broken ("Auto-unlocking mutex,
// after timeout has elapsed."), but only when it has ended or is this
// process: a live holder is waited for. Ends locked.
class ScopedTimedLock {
 public:
  static constexpr std::chrono::milliseconds kDefaultTimeout{3000};

  explicit ScopedTimedLock(LockWord& lock, std::chrono::milliseconds timeout = kDefaultTimeout);
  ~ScopedTimedLock();
  ScopedTimedLock(const ScopedTimedLock&) = delete;
  ScopedTimedLock& operator=(const ScopedTimedLock&) = delete;

  [[nodiscard]] bool IsLocked() const { return locked_; }

 private:
  LockWord& lock_;
  std::unique_lock<std::mutex> local_;
  bool locked_ = false;
};

}  // namespace LURNA
