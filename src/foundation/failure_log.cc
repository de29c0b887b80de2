/*
 * Thins the log of a repeating failure: failures_ counts the whole run, unlogged_ the failures
 * since the last line.
 */
#include "foundation/failure_log.h"

#include "foundation/logger.h"

namespace LURNA {

void FailureLog::Failed(SteadyTime now, int level, const std::string& line) {
  ++failures_;
  ++unlogged_;
  if (failures_ == 1) {
    LU_LOG(level, "%s", line.c_str());
  } else if (now - *last_line_ >= kSpacing) {
    // Failures at 0, 20, 40 and 60 s log at 0 and at 60, the latter with 3 times and 4 in a row.
    LU_LOG(level, "%s (%lld times since the last such line, %lld in a row)", line.c_str(),
           static_cast<long long>(unlogged_), static_cast<long long>(failures_));
  } else {
    return;
  }
  unlogged_ = 0;
  last_line_ = now;
}

void FailureLog::Succeeded() {
  if (failures_ > 0) LU_LOG(LOG, "%s after %lld failures", recovered_.c_str(), static_cast<long long>(failures_));
  failures_ = 0;
  unlogged_ = 0;
  last_line_.reset();
}

}  // namespace LURNA
