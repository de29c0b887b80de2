#pragma once

#include <mutex>

namespace LURNA {

// A counter that hands out increasing ints. Thread-safe. The process-wide
// instance, Global(), numbers every Thread a ThreadGroup creates, so thread
// ids are unique across the process; its first id is 1.
class IdCounter {
 public:
  // Swaps the bounds when `maximum` is below `minimum`; starts at the minimum.
  // The maximum is not enforced and `flag` is kept for callers' use only.
  IdCounter(int minimum, int maximum, bool flag);
  IdCounter(const IdCounter&) = delete;
  IdCounter& operator=(const IdCounter&) = delete;

  // The process-wide counter (0, 2147483647, true); never destroyed, so
  // threads may take ids up to the very end of the process.
  static IdCounter& Global();

  // One more than the previous result (the first call gives minimum + 1).
  [[nodiscard]] int Next();

  [[nodiscard]] int Minimum() const { return minimum_; }
  [[nodiscard]] int Maximum() const { return maximum_; }
  [[nodiscard]] bool Flag() const { return flag_; }

  // Starts the numbering again from the minimum.
  void ResetForTest();

 private:
  // Constant after construction.
  int minimum_;
  int maximum_;
  bool flag_;

  std::mutex mutex_;
  int current_;  // guarded by mutex_
};

}  // namespace LURNA
