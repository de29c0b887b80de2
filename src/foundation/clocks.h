#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>

namespace LURNA {

// The program's two clocks, as two types that cannot stand for each other.
//
// A SteadyTime is a reading of the steady clock: it never steps when the
// system's time is set, so every pause, deadline and period is measured on
// it. A WallTime is a reading of the wall clock: it is what is stored or
// shown (library.db, the cloud, the log), and it steps with the system's
// time. Subtracting or comparing one with the other does not compile.
using SteadyTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

// The steady clock a worker reads. Copyable; the monotonic clock unless a
// test gives its own source. Thread-safe when its source is.
class SteadyClock {
 public:
  using Source = std::function<SteadyTime()>;

  SteadyClock() = default;
  // A test's clock.
  explicit SteadyClock(Source source) : source_(std::move(source)) {}

  [[nodiscard]] SteadyTime Now() const { return source_ ? source_() : std::chrono::steady_clock::now(); }
  // False for a test's clock, which moves in jumps when the test says.
  [[nodiscard]] bool IsReal() const { return !source_; }

 private:
  Source source_;
};

// The wall clock a worker reads for the times it stores or shows.
// Copyable; the system's clock unless a test gives its own source.
// Thread-safe when its source is.
class WallClock {
 public:
  using Source = std::function<WallTime()>;

  WallClock() = default;
  // A test's clock.
  explicit WallClock(Source source) : source_(std::move(source)) {}

  [[nodiscard]] WallTime Now() const { return source_ ? source_() : std::chrono::system_clock::now(); }
  // Seconds since 1970-01-01 00:00:00 UTC, as times are stored.
  [[nodiscard]] int64_t Seconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(Now().time_since_epoch()).count();
  }
  [[nodiscard]] bool IsReal() const { return !source_; }

 private:
  Source source_;
};

// Whole milliseconds from `now` until `due`, at least 0: the length of a
// pause that ends at `due`.
[[nodiscard]] inline int64_t MillisecondsUntil(SteadyTime due, SteadyTime now) {
  if (due <= now) return 0;
  return std::chrono::ceil<std::chrono::milliseconds>(due - now).count();
}

}  // namespace LURNA
