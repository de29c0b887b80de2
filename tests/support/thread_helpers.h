#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace LURNA::test {

// A one-way gate: threads wait until the test opens it. Thread-safe.
class Gate {
 public:
  void Open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return open_; });
  }
  // False when the gate stays closed for `timeout`.
  bool WaitFor(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [this] { return open_; });
  }
  [[nodiscard]] bool IsOpen() {
    std::lock_guard lock(mutex_);
    return open_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Runs `body` on a thread of its own and waits at most `limit` for it. A body
// that hangs cannot be cleaned up safely (it uses the caller's stack), so the
// program then names the step and aborts: the test fails instead of stalling.
inline void FinishWithin(std::chrono::milliseconds limit, const char* what, const std::function<void()>& body) {
  auto done = std::make_shared<Gate>();
  std::thread runner([&body, done] {
    body();
    done->Open();
  });
  if (!done->WaitFor(limit)) {
    std::fprintf(stderr, "FATAL: '%s' did not finish within %lld ms\n", what,
                 static_cast<long long>(limit.count()));
    std::fflush(stderr);
    std::abort();
  }
  runner.join();
}

// Polls `done` every few milliseconds until it holds (true) or `limit`
// passes (false); for waiting on what other threads do, never for timing.
// `poll` spaces the looks out where each look is costly (reading a database).
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20),
                      std::chrono::milliseconds poll = std::chrono::milliseconds(2)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(poll);
  }
  return true;
}

}  // namespace LURNA::test
