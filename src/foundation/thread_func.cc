#include "foundation/thread_func.h"

#include <chrono>
#include <thread>

namespace LURNA {

void ThreadFunc::Run() {
  if (!BeginRun()) return;
  // Ends the running state however the loop is left, so that a worker whose
  // hook threw can still be run again.
  struct EndRunOnExit {
    ThreadFunc* worker;
    ~EndRunOnExit() { worker->EndRun(); }
  } end_run{this};
  OnStart();
  while (!StopRequested()) {
    DoTask();
    WaitInterval();
  }
  OnStop();
}

void ThreadFunc::Stop() {
  unsigned state = state_.load();
  while ((state & kRunning) != 0) {
    if (state_.compare_exchange_weak(state, state | kStopRequested)) {
      // Taking the mutex orders this with a waiter that has just tested the
      // flag, so the notification cannot fall between its test and its wait.
      { std::lock_guard lock(wait_mutex_); }
      wait_cv_.notify_all();
      return;
    }
  }
}

bool ThreadFunc::BeginRun() {
  unsigned state = state_.load();
  do {
    if ((state & kRunning) != 0) return false;
  } while (!state_.compare_exchange_weak(state, kRunning));
  return true;
}

void ThreadFunc::EndRun() { state_.store(0); }

void ThreadFunc::Wake() {
  {
    std::lock_guard lock(wait_mutex_);
    wake_pending_ = true;
  }
  wait_cv_.notify_all();
}

void ThreadFunc::WaitInterval() {
  const std::optional<int> asked = next_pause_;
  next_pause_.reset();
  const int ms = asked.value_or(Interval());
  std::unique_lock lock(wait_mutex_);
  const auto ends = [this] { return wake_pending_ || StopRequested(); };
  if (ms == kUntilWoken && asked) {
    wait_cv_.wait(lock, ends);
  } else if (ms > 0) {
    wait_cv_.wait_for(lock, std::chrono::milliseconds(ms), ends);
  } else {
    lock.unlock();
    std::this_thread::yield();
    lock.lock();
  }
  wake_pending_ = false;
}

}  // namespace LURNA
