#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "foundation/clocks.h"

namespace LURNA {

// The log lines of a failure that a periodic worker may meet again and
// again (a cloud that does not answer, a session it forgot): the first
// failure is logged as it comes; while it repeats, at most one line per
// kSpacing, with the number of failures it stands for; and one line when
// the work succeeds again. Times are readings of the owner's steady clock.
//
// Not thread-safe: its owner guards it (one worker's thread, as a rule).
class FailureLog {
 public:
  static constexpr std::chrono::seconds kSpacing{60};

  // `recovered` is logged at LOG, with the number of failures, when the
  // work succeeds after failing.
  explicit FailureLog(std::string recovered) : recovered_(std::move(recovered)) {}

  // A failure at `now`, told in `line` at `level`: logged when it is the
  // first since a success or kSpacing has passed since the last such line,
  // with the failures since then; else only counted.
  void Failed(SteadyTime now, int level, const std::string& line);
  // The work succeeded: one line when failures came before it.
  void Succeeded();

  // Failures since the last success.
  [[nodiscard]] int64_t Failures() const { return failures_; }

 private:
  const std::string recovered_;
  int64_t failures_ = 0;  // since the last success
  int64_t unlogged_ = 0;  // since the last line
  std::optional<SteadyTime> last_line_;
};

}  // namespace LURNA
