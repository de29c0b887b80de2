/*
 * Keeps an upload's status and texts and derives its times and speeds from reported byte counts.
 * Entering the uploading status fixes the start on both clocks; UpdateProgress then measures from
 * that start and from the newest sample, and ToJson reports the result. Enter that status before
 * the first update, or elapsed time counts from a default time point.
 */
#include "transfer/upload_task.h"

#include <chrono>

#include "foundation/time_utils.h"

namespace LURNA {
namespace {

// A new speed reference point is taken at most this often.
constexpr int64_t kSampleSeconds = 300;

}  // namespace

const char* UploadStatusText(int status) {
  switch (status) {
    case kUploadPending:
      return "pending";
    case kUploadUploading:
      return "uploading";
    case kUploadError:
      return "error";
    case kUploadComplete:
      return "complete";
    case kUploadAbort:
      return "abort";
    // Statuses 0 and 6 land here too, so a verifying task has an empty text.
    default:
      return "";
  }
}

std::string UploadTask::GetStatusText() const { return UploadStatusText(status_); }

std::string UploadTask::GetFilePath() const {
  std::lock_guard lock(mutex_);
  return file_path_;
}

UploadProgress UploadTask::GetProgress() const {
  std::lock_guard lock(mutex_);
  return progress_;
}

std::string UploadTask::GetTitle() const {
  std::lock_guard lock(mutex_);
  return title_;
}

void UploadTask::SetStatus(int status) {
  std::lock_guard lock(mutex_);
  // Setting uploading twice must not move the start time.
  if (status_ == status) return;
  if (status == kUploadUploading) {
    progress_.startedAt = wall_clock_.Seconds();
    started_ = steady_clock_.Now();
  }
  status_ = status;
}

void UploadTask::SetFilePath(const std::string& path) {
  std::lock_guard lock(mutex_);
  file_path_ = path;
}

void UploadTask::SetBytesTotal(int64_t total) {
  std::lock_guard lock(mutex_);
  progress_.bytesTotal = total;
}

void UploadTask::SetTitle(const std::string& title) {
  std::lock_guard lock(mutex_);
  title_ = title;
}

void UploadTask::SetClockForTest(WallClock wall, SteadyClock steady) {
  std::lock_guard lock(mutex_);
  wall_clock_ = std::move(wall);
  steady_clock_ = std::move(steady);
}

void UploadTask::UpdateProgress(int64_t bytesLoaded) {
  std::lock_guard lock(mutex_);
  UploadProgress& p = progress_;
  const SteadyTime now = steady_clock_.Now();
  const auto seconds = [](SteadyTime::duration d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); };
  p.elapsed = seconds(now - started_);
  p.bytesLoaded = bytesLoaded;
  // The first reference point is zero bytes at the start.
  if (p.samples.empty()) p.samples.push_back({0, started_});
  const UploadProgress::Sample last = p.samples.back();
  const int64_t dt = seconds(now - last.time);
  // Under one whole second since the sample, the previous speed stays and nothing divides by zero.
  // With 1000 of 5000 bytes sent 10 s after the start, the speed is 100 and the estimate 40 s.
  if (dt > 0) {
    p.currentSpeed = static_cast<double>(p.bytesLoaded - last.bytes) / static_cast<double>(dt);
    // A stalled upload keeps its last estimate.
    if (p.currentSpeed > 0) {
      p.estimated = static_cast<int64_t>(static_cast<double>(p.bytesTotal - p.bytesLoaded) / p.currentSpeed);
    }
  }
  p.averageSpeed = p.elapsed != 0 ? static_cast<double>(p.bytesLoaded) / static_cast<double>(p.elapsed) : 0;
  // Added after the speed is computed, so an update at 300 s still measures from the old sample,
  // while one at 310 s measures over 10 s.
  if (dt >= kSampleSeconds) p.samples.push_back({p.bytesLoaded, now});
}

void UploadTask::ToJson(JsonObject& out) const {
  // One read serves both the text and the check below, so they agree even if the status changes
  // meanwhile.
  const int status = status_;
  std::lock_guard lock(mutex_);
  out.SetInt("id", id_);
  out.SetString("title", title_);
  out.SetString("filepath", file_path_);
  out.SetString("status", UploadStatusText(status));
  if (status != kUploadUploading) return;
  const UploadProgress& p = progress_;
  if (p.startedAt > 0) out.SetString("started_at", FormatUtcTime(p.startedAt));
  if (p.completedAt > 0) out.SetString("completed_at", FormatUtcTime(p.completedAt));
  out.SetUInt64("elapsed", static_cast<uint64_t>(p.elapsed));
  out.SetUInt64("estimated", static_cast<uint64_t>(p.estimated));
  out.SetDouble("current_speed", p.currentSpeed);
  out.SetDouble("average_speed", p.averageSpeed);
  out.SetInt64("bytes_total", p.bytesTotal);
  out.SetInt64("bytes_loaded", p.bytesLoaded);
}

}  // namespace LURNA
