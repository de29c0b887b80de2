#pragma once

// Clocks whose time a test sets: each reads a count of seconds that the test
// moves, so that time-driven behaviour needs no real waiting.
#include <atomic>
#include <chrono>
#include <cstdint>

#include "foundation/clocks.h"

namespace LURNA::test {

// The steady time `seconds` after the steady clock's epoch, where a test's
// steady clock counts from.
[[nodiscard]] inline SteadyTime SteadyAt(int64_t seconds) { return SteadyTime(std::chrono::seconds(seconds)); }
// Whole seconds since that epoch.
[[nodiscard]] inline int64_t SecondsOf(SteadyTime time) {
  return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

// A steady clock that reads `seconds`, which must outlive it.
[[nodiscard]] inline SteadyClock SteadyFrom(const std::atomic<int64_t>& seconds) {
  return SteadyClock([&seconds] { return SteadyAt(seconds.load()); });
}

// A wall clock that reads `seconds` (since 1970), which must outlive it.
[[nodiscard]] inline WallClock WallFrom(const std::atomic<int64_t>& seconds) {
  return WallClock([&seconds] { return WallTime(std::chrono::seconds(seconds.load())); });
}

}  // namespace LURNA::test
