#pragma once

#include <functional>
#include <utility>

#include "foundation/thread_func.h"

namespace LURNA {

// A worker that runs one bound task every `interval_ms` (250 ms unless
// told otherwise). The task must not throw.
class NotificationThreadFunc : public ThreadFunc {
 public:
  static constexpr int kDefaultInterval = 250;

  explicit NotificationThreadFunc(std::function<void()> task, int interval_ms = kDefaultInterval)
      : task_(std::move(task)) {
    SetInterval(interval_ms);
  }

  void DoTask() override { task_(); }

 private:
  const std::function<void()> task_;
};

}  // namespace LURNA
