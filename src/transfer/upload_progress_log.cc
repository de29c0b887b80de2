/*
 * Logs an upload's start, throttled progress and end. The constructor's clock reading opens the
 * first interval, and each progress line written opens the next.
 */
#include "transfer/upload_progress_log.h"

#include <utility>

#include "foundation/logger.h"

namespace LURNA {

UploadProgressLog::UploadProgressLog(std::string path, std::chrono::milliseconds interval, Clock clock)
    : path_(std::move(path)), interval_(interval), clock_(std::move(clock)), last_line_(clock_()) {
  LU_LOG(LOG, "S3 upload of %s started", path_.c_str());
}

void UploadProgressLog::Update(int64_t sent_bytes, int64_t total_bytes) {
  if (sent_bytes == last_bytes_) return;
  const auto now = clock_();
  // Returning before last_bytes_ changes keeps a skipped count eligible: at a 5 s interval, new
  // counts at 3 s and 6 s log only the second.
  if (now - last_line_ < interval_) return;
  last_line_ = now;
  last_bytes_ = sent_bytes;
  // An unknown total of 0 shows 0 percent instead of dividing by zero.
  const long long percent = total_bytes > 0 ? sent_bytes * 100 / total_bytes : 0;
  LU_LOG(LOG, "S3 upload of %s: %lld of %lld bytes (%lld%%)", path_.c_str(), static_cast<long long>(sent_bytes),
         static_cast<long long>(total_bytes), percent);
}

void UploadProgressLog::Finish(const std::string& failure) {
  if (failure.empty()) {
    LU_LOG(LOG, "S3 upload of %s sent", path_.c_str());
  } else {
    LU_LOG(LOG, "S3 upload of %s ended: %s", path_.c_str(), failure.c_str());
  }
}

}  // namespace LURNA
