#pragma once

#include <algorithm>
#include <chrono>
#include <optional>

#include "foundation/clocks.h"

namespace LURNA {

// When failed work may be tried again: after the first failure it waits
// `first`, the pause doubling with each further failure up to `max`; a
// success ends the waiting. Times are readings of the owner's steady clock.
//
// Not thread-safe: the owner guards it.
class RetryBackoff {
 public:
  using Seconds = std::chrono::seconds;

  constexpr RetryBackoff(Seconds first, Seconds max) : first_(first), max_(max) {}

  // A failure at `now`: the next try is due one pause later.
  void Failed(SteadyTime now) {
    pause_ = pause_ == Seconds::zero() ? first_ : std::min(pause_ * 2, max_);
    due_ = now + pause_;
  }
  void Succeeded() {
    pause_ = Seconds::zero();
    due_.reset();
  }
  // Whether a try may be made at `now`: no failure waits, or its pause is over.
  [[nodiscard]] bool Due(SteadyTime now) const { return !due_ || now >= *due_; }
  [[nodiscard]] bool Waiting() const { return due_.has_value(); }
  // The pause after the last failure (0 after a success).
  [[nodiscard]] Seconds Pause() const { return pause_; }
  // When the next try is due; none after a success.
  [[nodiscard]] std::optional<SteadyTime> DueAt() const { return due_; }

 private:
  Seconds first_;
  Seconds max_;
  Seconds pause_{0};
  std::optional<SteadyTime> due_;
};

}  // namespace LURNA
