#include "foundation/command_reaper.h"

#include <signal.h>

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

#include "foundation/log_escape.h"
#include "foundation/logger.h"
#include "foundation/no_destructor.h"
#include "platform/thread_name.h"

namespace LURNA {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How often a wait that can be stopped looks at its stop flag.
constexpr milliseconds kStopCheck{50};
// A killed child is gone at once; this only bounds a kernel that is slow to say so.
constexpr milliseconds kReapAfterKill{5'000};

std::optional<platform::ExitStatus> Kill(platform::ChildProcess& child) {
  child.SendSignal(SIGKILL);
  (void)child.Wait(kReapAfterKill);
  return std::nullopt;
}

}  // namespace

std::optional<platform::ExitStatus> WaitOrKill(platform::ChildProcess& child, const std::string& program,
                                               milliseconds timeout, const std::atomic<bool>* stop) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left <= milliseconds::zero()) break;
    if (auto status = child.Wait(stop != nullptr ? std::min(left, kStopCheck) : left)) return status;
    if (stop != nullptr && stop->load()) {
      LU_LOG(ERROR, "[RunCommand] %s still runs at shutdown; killed", LogEscape(program).c_str());
      return Kill(child);
    }
  }
  // One last look: a child that ended right at the deadline is not killed.
  if (auto status = child.Wait(milliseconds::zero())) return status;
  LU_LOG(ERROR, "[RunCommand] %s still runs after %lld ms; killed", LogEscape(program).c_str(),
         static_cast<long long>(timeout.count()));
  return Kill(child);
}

CommandReaper& CommandReaper::Instance() {
  static NoDestructor<CommandReaper> instance;
  return *instance;
}

void CommandReaper::Adopt(std::unique_ptr<platform::ChildProcess> child, const std::string& program,
                          milliseconds timeout, Finished on_end) {
  // Shared, so that the child stays here when no thread takes it.
  std::shared_ptr<platform::ChildProcess> shared = std::move(child);
  std::list<Reaper> finished;
  bool started = false;
  {
    std::lock_guard lock(mutex_);
    finished = TakeFinishedLocked();
    Reaper& reaper = reapers_.emplace_back();
    try {
      // Under the lock, so the thread is stored before it can mark itself done.
      reaper.thread = std::thread(&CommandReaper::Reap, this, &reaper, shared, program, timeout, on_end);
      started = true;
    } catch (const std::system_error& e) {
      reapers_.pop_back();
      LU_LOG(ERROR, "[RunCommand] cannot start a thread to wait for %s: %s; waiting here", LogEscape(program).c_str(), e.what());
    }
  }
  for (Reaper& old : finished) old.thread.join();
  if (started) return;
  auto status = WaitOrKill(*shared, program, timeout);
  shared.reset();
  if (on_end) on_end(status);
}

void CommandReaper::Reap(Reaper* self, std::shared_ptr<platform::ChildProcess> child, const std::string& program,
                         milliseconds timeout, const Finished& on_end) {
  platform::SetCurrentThreadName("command reaper");
  try {
    auto status = WaitOrKill(*child, program, timeout, &stopping_);
    child.reset();
    if (on_end) on_end(status);
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "[RunCommand] waiting for %s failed: %s", LogEscape(program).c_str(), e.what());
  } catch (...) {
    LU_LOG(ERROR, "[RunCommand] waiting for %s failed", LogEscape(program).c_str());
  }
  {
    std::lock_guard lock(mutex_);
    self->done = true;
  }
  ended_cv_.notify_all();
}

std::list<CommandReaper::Reaper> CommandReaper::TakeFinishedLocked() {
  std::list<Reaper> finished;
  for (auto it = reapers_.begin(); it != reapers_.end();) {
    auto next = std::next(it);
    if (it->done) finished.splice(finished.end(), reapers_, it);
    it = next;
  }
  return finished;
}

void CommandReaper::Shutdown(milliseconds grace) {
  std::list<Reaper> all;
  {
    std::unique_lock lock(mutex_);
    const auto all_done = [this] {
      return std::all_of(reapers_.begin(), reapers_.end(), [](const Reaper& r) { return r.done; });
    };
    ended_cv_.wait_for(lock, grace, all_done);
    stopping_.store(true);
    // Each wait ends within kStopCheck of the flag, plus the kill.
    ended_cv_.wait(lock, all_done);
    all = std::move(reapers_);
    reapers_.clear();
    stopping_.store(false);
  }
  for (Reaper& reaper : all) reaper.thread.join();
}

size_t CommandReaper::Running() const {
  std::lock_guard lock(mutex_);
  return static_cast<size_t>(
      std::count_if(reapers_.begin(), reapers_.end(), [](const Reaper& r) { return !r.done; }));
}

}  // namespace LURNA
