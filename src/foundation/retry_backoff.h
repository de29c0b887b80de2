#pragma once

#include <algorithm>
#include <cstdint>

namespace LURNA {

// When failed work may be tried again: after the first failure it waits
// `first` seconds, the pause doubling with each further failure up to `max`;
// a success ends the waiting. Times are seconds of the owner's clock.
//
// Not thread-safe: the owner guards it.
class RetryBackoff {
 public:
  constexpr RetryBackoff(int64_t first, int64_t max) : first_(first), max_(max) {}

  // A failure at `now`: the next try is due one pause later.
  void Failed(int64_t now) {
    pause_ = pause_ == 0 ? first_ : std::min(pause_ * 2, max_);
    due_ = now + pause_;
  }
  void Succeeded() {
    pause_ = 0;
    due_ = 0;
  }
  // Whether a try may be made at `now`: no failure waits, or its pause is over.
  [[nodiscard]] bool Due(int64_t now) const { return pause_ == 0 || now >= due_; }
  [[nodiscard]] bool Waiting() const { return pause_ != 0; }
  // The pause after the last failure (0 after a success).
  [[nodiscard]] int64_t Pause() const { return pause_; }
  // When the next try is due (0 after a success).
  [[nodiscard]] int64_t DueAt() const { return due_; }

 private:
  int64_t first_;
  int64_t max_;
  int64_t pause_ = 0;
  int64_t due_ = 0;
};

}  // namespace LURNA
