/*
 * Keeps a count and the time of the last line per kind: the first refusal returns 1, five more
 * within the interval return 0, and the next one after it returns 6.
 */
#include "daemon/refusal_log.h"

#include <algorithm>

namespace LURNA {

RefusalLog::RefusalLog(Clock clock) : clock_(clock ? std::move(clock) : Clock(&std::chrono::steady_clock::now)) {}

uint64_t RefusalLog::Count(const std::string& kind) {
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  auto it = kinds_.find(kind);
  if (it != kinds_.end()) {
    ++it->second.unlogged;
    if (now - it->second.last_line < kInterval) return 0;
    const uint64_t count = it->second.unlogged;
    it->second = Kind{now, 0};
    return count;
  }
  if (kinds_.size() >= kRememberedKinds) {
    // Evicting before inserting keeps the map within its bound.
    kinds_.erase(std::min_element(kinds_.begin(), kinds_.end(), [](const auto& a, const auto& b) {
      return a.second.last_line < b.second.last_line;
    }));
  }
  kinds_.emplace(kind, Kind{now, 0});
  return 1;
}

}  // namespace LURNA
