#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace LURNA {

// Which refusals of the local command service reach the log: at most one
// line per kind (a key the caller chooses: a reason, a user) per
// kInterval, so that a flood of refused requests cannot fill the log; each
// line says how many refusals of its kind it stands for.
//
// Remembers kRememberedKinds kinds; a new one beyond that forgets the kind
// logged longest ago. Thread-safe.
class RefusalLog {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::seconds kInterval{60};
  static constexpr size_t kRememberedKinds = 64;

  // `clock` times the lines (the steady clock when null).
  explicit RefusalLog(Clock clock = nullptr);
  RefusalLog(const RefusalLog&) = delete;
  RefusalLog& operator=(const RefusalLog&) = delete;

  // Counts one refusal of `kind`. When a line is due now, the number of
  // refusals of that kind since the previous line (this one included);
  // 0 when no line is to be written.
  [[nodiscard]] uint64_t Count(const std::string& kind);

 private:
  struct Kind {
    std::chrono::steady_clock::time_point last_line;
    uint64_t unlogged = 0;  // refusals since last_line
  };

  const Clock clock_;
  std::mutex mutex_;
  std::map<std::string, Kind> kinds_;  // guarded by mutex_
};

}  // namespace LURNA
