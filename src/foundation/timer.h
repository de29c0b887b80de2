#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace LURNA {

// The clock that timers read: steady (monotonic) wall time, never CPU time.
// Tests pass a clock of their own.
using TimerClock = std::function<std::chrono::steady_clock::time_point()>;

// One measurement. Not thread-safe.
class Stopwatch {
 public:
  explicit Stopwatch(TimerClock clock = &std::chrono::steady_clock::now);

  void Start();
  // Seconds since Start (or construction), in steps of 1/1000 s.
  [[nodiscard]] double GetElapsedSeconds() const;

 private:
  TimerClock clock_;
  std::chrono::steady_clock::time_point start_;
};

// A profiling aid: named pieces of work timed as a tree. A running timer
// opens running sub-timers (ids 0, 1, 2, ... per parent); stopping a timer
// stops its whole subtree; PrintResult logs, at LOG level, every timer's
// seconds with the subtotal of the root's direct sub-timers and the rest.
// A timer owns its sub-timers; GetSubTimer lends one. Not thread-safe: a tree
// belongs to one thread.
class Timer {
 public:
  // Stopped, with no sub-timers; sub-timers read the same clock.
  Timer(std::string name, int id, TimerClock clock = &std::chrono::steady_clock::now);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Starts, or restarts a running measurement.
  void Start();
  // Records the seconds since Start and stops every sub-timer (ascending
  // ids). Does nothing on a stopped timer, whose sub-timers keep running.
  void Stop();
  // A new running sub-timer's id; -1 (with an ERROR line) when this timer is
  // stopped or the name is empty.
  int AddSubTimer(const std::string& name);
  void StopSubTimer(int id);
  // Borrowed, valid until RemoveAllSubTimers or the destructor; null for an
  // unknown id.
  [[nodiscard]] Timer* GetSubTimer(int id) const;
  void RemoveAllSubTimers();
  // REQUIRES: the whole tree is stopped (else only an ERROR line). Called on
  // a root as PrintResult(0, "").
  void PrintResult(int depth, const std::string& prefix) const;

  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] int id() const { return id_; }
  [[nodiscard]] bool IsRunning() const { return stopwatch_ != nullptr; }
  // Seconds measured by the last Stop; 0 before.
  [[nodiscard]] double elapsed() const { return elapsed_; }

 private:
  const std::string name_;
  const int id_;
  const TimerClock clock_;
  int next_id_ = 0;
  std::unique_ptr<Stopwatch> stopwatch_;  // null while stopped
  std::map<int, std::unique_ptr<Timer>> sub_timers_;
  double elapsed_ = 0.0;
};

}  // namespace LURNA
