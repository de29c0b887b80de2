#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/child_process.h"

namespace LURNA {

// Waits for `child` until it ends, `timeout` passes or `*stop` turns true
// (looked at every 50 ms; null: never). A child still running then is
// killed (SIGKILL) and reaped, with an ERROR line naming `program`; the
// result is nullopt in that case, else the exit status.
[[nodiscard]] std::optional<platform::ExitStatus> WaitOrKill(platform::ChildProcess& child, const std::string& program,
                                                             std::chrono::milliseconds timeout,
                                                             const std::atomic<bool>* stop = nullptr);

// Waits for the programs that RunCommand starts without waiting for them:
// each child on a thread of its own, so that the caller returns at once,
// whatever else runs, and no child is left a zombie.
//
// Thread-safety: every operation may be called from any thread. The reaper
// owns its threads and joins every one of them: finished ones at the next
// Adopt, the rest in Shutdown. `on_end` runs on the child's reaper thread
// with no lock of the reaper held. Process-wide and never destroyed; after
// Shutdown it takes children again.
class CommandReaper {
 public:
  // Called with the child's exit status; nullopt when it was killed.
  using Finished = std::function<void(std::optional<platform::ExitStatus>)>;

  static CommandReaper& Instance();

  CommandReaper(const CommandReaper&) = delete;
  CommandReaper& operator=(const CommandReaper&) = delete;

  // Takes over `child` (REQUIRES: not null): waited for as WaitOrKill does,
  // then `on_end` is called. When no thread can be started (logged), the
  // child is waited for on the calling thread instead.
  void Adopt(std::unique_ptr<platform::ChildProcess> child, const std::string& program,
             std::chrono::milliseconds timeout, Finished on_end);

  // Lets running children end on their own for at most `grace`, then kills
  // those still running, and returns once every reaper thread is joined.
  // REQUIRES: not called from an `on_end` (it would wait for itself).
  void Shutdown(std::chrono::milliseconds grace);

  // Children being waited for.
  [[nodiscard]] size_t Running() const;

 private:
  template <typename T>
  friend class NoDestructor;

  struct Reaper {
    std::thread thread;
    bool done = false;  // guarded by mutex_
  };

  CommandReaper() = default;
  ~CommandReaper() = default;

  void Reap(Reaper* self, std::shared_ptr<platform::ChildProcess> child, const std::string& program,
            std::chrono::milliseconds timeout, const Finished& on_end);
  // Takes the finished reapers out of the list, to be joined without the lock.
  [[nodiscard]] std::list<Reaper> TakeFinishedLocked();

  // Set while Shutdown stops the waits; read by every reaper thread.
  std::atomic<bool> stopping_{false};

  mutable std::mutex mutex_;
  std::condition_variable ended_cv_;  // a reaper finished
  std::list<Reaper> reapers_;         // guarded by mutex_; stable addresses
};

}  // namespace LURNA
