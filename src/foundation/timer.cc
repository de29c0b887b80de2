/*
 * Measures a tree of named steps, each timer handing its clock down to its sub-timers. A Stopwatch
 * exists only while its Timer runs, so its presence is the running flag; Stop turns it into stored
 * seconds and then passes down the tree. Printing comes last, since it reads the stored values.
 */
#include "foundation/timer.h"

#include <utility>

#include "foundation/logger.h"

namespace LURNA {
namespace {
constexpr const char* kDashes = "---------------------------------------------";
}  // namespace

// clock_ is declared before start_, so it is already set when start_ reads it.
Stopwatch::Stopwatch(TimerClock clock) : clock_(std::move(clock)), start_(clock_()) {}

void Stopwatch::Start() { start_ = clock_(); }

double Stopwatch::GetElapsedSeconds() const {
  // The cast drops the fraction: 1234.9 ms counts as 1234 and returns 1.234.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock_() - start_);
  return static_cast<double>(ms.count()) / 1000.0;
}

Timer::Timer(std::string name, int id, TimerClock clock) : name_(std::move(name)), id_(id), clock_(std::move(clock)) {}

Timer::~Timer() { RemoveAllSubTimers(); }

void Timer::Start() { stopwatch_ = std::make_unique<Stopwatch>(clock_); }

void Timer::Stop() {
  if (!stopwatch_) return;
  // The clock is read before the sub-timers are stopped, so stopping them adds nothing to this
  // time.
  elapsed_ = stopwatch_->GetElapsedSeconds();
  stopwatch_.reset();
  for (auto& [id, timer] : sub_timers_) timer->Stop();
}

int Timer::AddSubTimer(const std::string& name) {
  if (!IsRunning() || name.empty()) {
    LU_LOG(ERROR, "Cannot add subtimer '%s', invalid name or parent timer not running", name.c_str());
    return -1;
  }
  const int id = next_id_++;
  auto timer = std::make_unique<Timer>(name, id, clock_);
  timer->Start();
  sub_timers_.emplace(id, std::move(timer));
  return id;
}

void Timer::StopSubTimer(int id) {
  if (Timer* timer = GetSubTimer(id)) timer->Stop();
}

Timer* Timer::GetSubTimer(int id) const {
  auto it = sub_timers_.find(id);
  return it == sub_timers_.end() ? nullptr : it->second.get();
}

void Timer::RemoveAllSubTimers() {
  for (auto& [id, timer] : sub_timers_) timer->Stop();
  sub_timers_.clear();
}

void Timer::PrintResult(int depth, const std::string& prefix) const {
  if (IsRunning()) {
    LU_LOG(ERROR, "Cannot print result, stop timers first");
    return;
  }
  if (depth == 0) {
    LU_LOG(LOG, "Result for Timer '%s'", name_.c_str());
    LU_LOG(LOG, "%s", kDashes);
  }
  double sum = 0.0;
  for (const auto& [id, timer] : sub_timers_) {
    timer->PrintResult(depth + 1, prefix + "-->");
    // Only direct sub-timers are summed; deeper ones are printed but not added again. With a total
    // of 5 s and sub-timers of 2 s and 1.5 s, Other is 1.5.
    sum += timer->elapsed();
  }
  if (depth > 0) {
    LU_LOG(LOG, "%s[#%d] '%s': %.4f", prefix.c_str(), id_, name_.c_str(), elapsed_);
    return;
  }
  LU_LOG(LOG, "%s", kDashes);
  LU_LOG(LOG, "SubTotal: \t\t\t%.4f", sum);
  LU_LOG(LOG, "Other:    \t\t\t%.4f", elapsed_ - sum);
  LU_LOG(LOG, "Total:    \t\t\t%.4f", elapsed_);
  LU_LOG(LOG, "%s", kDashes);
}

}  // namespace LURNA
