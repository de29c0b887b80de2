#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace LURNA {

// The base of every periodic worker. Run() calls OnStart(), then DoTask()
// followed by a pause of Interval() milliseconds until Stop() is asked for,
// then OnStop(). A worker object runs one loop at a time and may be run again
// after its loop has ended.
//
// A worker that found nothing to do may pause longer than its interval
// (SetNextPause from DoTask: until a due time, or until woken), so that an
// idle worker does not wake the machine; whoever gives it work calls Wake().
// A Wake() is never lost: one that comes during DoTask() makes the following
// pause end at once.
//
// Thread-safety: Run() is called on the worker's own thread; Stop(), Wake(),
// IsRunning() and Interval() may be called from any thread. A Stop() ends
// the pause at once but never interrupts a DoTask(); no DoTask() starts
// after a Stop() has been seen.
class ThreadFunc {
 public:
  ThreadFunc() = default;
  virtual ~ThreadFunc() = default;
  ThreadFunc(const ThreadFunc&) = delete;
  ThreadFunc& operator=(const ThreadFunc&) = delete;

  // Returns at once when a loop of this worker is already running.
  virtual void Run();
  // Asks a running loop to end; does nothing when no loop runs. May be
  // called any number of times.
  virtual void Stop();
  virtual void OnStart() {}
  virtual void OnStop() {}
  virtual void DoTask() {}

  // Ends the current pause now, or the next one as soon as it begins.
  void Wake();

  [[nodiscard]] bool IsRunning() const { return (state_.load() & kRunning) != 0; }
  [[nodiscard]] int Interval() const { return interval_.load(std::memory_order_relaxed); }

 protected:
  // Milliseconds between passes; 0 or less runs DoTask back to back.
  void SetInterval(int ms) { interval_.store(ms, std::memory_order_relaxed); }

  // A SetNextPause value: pause until Wake() or Stop().
  static constexpr int kUntilWoken = -1;
  // Called from DoTask(): the pause after this pass lasts `ms` milliseconds
  // (kUntilWoken: until woken) instead of Interval(). Wake() and Stop() end
  // it early, as any pause.
  void SetNextPause(int ms) { next_pause_ = ms; }

  // For workers that replace Run(), which must mark their loop with these,
  // since a Thread asks only a running worker to stop: BeginRun() marks the
  // loop running and clears an old stop request in one step (false when a
  // loop is already running).
  [[nodiscard]] bool BeginRun();
  // Marks the loop ended.
  void EndRun();
  [[nodiscard]] bool StopRequested() const { return (state_.load() & kStopRequested) != 0; }
  // Waits Interval() milliseconds (or the pause SetNextPause asked for)
  // or until Stop() or Wake(), whichever comes first.
  void WaitInterval();

 private:
  static constexpr unsigned kRunning = 1;
  static constexpr unsigned kStopRequested = 2;

  // Both flags live in one word so that starting a loop (set running, clear
  // stop) and asking it to stop (set stop only while running) are atomic
  // with respect to each other.
  std::atomic<unsigned> state_{0};
  std::atomic<int> interval_{100};

  // Lets Stop() and Wake() end a pause early.
  std::mutex wait_mutex_;
  std::condition_variable wait_cv_;
  bool wake_pending_ = false;  // guarded by wait_mutex_

  // Only the worker's own thread touches this.
  std::optional<int> next_pause_;
};

}  // namespace LURNA
