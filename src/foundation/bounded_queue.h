#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

namespace LURNA {

// A first-in-first-out queue that holds at most kCapacity values.
// Thread-safe: every operation takes the queue's own mutex. Values that
// leave through Clear() are destroyed after the mutex is released.
template <typename T>
class BoundedQueue {
 public:
  static constexpr size_t kCapacity = 65535;

  BoundedQueue() = default;
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  // Appends a copy of `value`; false (and nothing stored) when full.
  bool Push(const T& value) {
    std::lock_guard lock(mutex_);
    if (values_.size() >= kCapacity) return false;
    values_.push_back(value);
    return true;
  }
  // Appends `value`, moved in; false when full, leaving `value` untouched.
  bool Push(T&& value) {
    std::lock_guard lock(mutex_);
    if (values_.size() >= kCapacity) return false;
    values_.push_back(std::move(value));
    return true;
  }

  // Moves the oldest value into `value`; false when empty.
  [[nodiscard]] bool Pop(T& value) {
    std::lock_guard lock(mutex_);
    if (values_.empty()) return false;
    value = std::move(values_.front());
    values_.pop_front();
    return true;
  }

  void Clear() {
    std::deque<T> removed;
    {
      std::lock_guard lock(mutex_);
      removed.swap(values_);
    }
  }

  [[nodiscard]] size_t Size() const {
    std::lock_guard lock(mutex_);
    return values_.size();
  }
  [[nodiscard]] bool Empty() const { return Size() == 0; }

 private:
  mutable std::mutex mutex_;
  std::deque<T> values_;  // guarded by mutex_
};

}  // namespace LURNA
