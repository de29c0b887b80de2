/*
 * Writes time-stamped lines to an output stream, or to a file that recovers after failed writes.
 * FileLogStream::Write first lets RecoverLocked reopen a failed file, then appends its line
 * through AppendLocked, counting the line as lost if either step fails.
 */
#include "foundation/log_stream.h"

#include <ctime>

#include "platform/files.h"

namespace LURNA {

std::string LogStream::StampedLine(const std::string& text) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "[%Y-%m-%d %H:%M:%S]: ", &local);
  return stamp + text + '\n';
}

void LogStream::Write(const char* text) {
  if (!enabled_ || text == nullptr) return;
  std::lock_guard lock(mutex_);
  if (output_ == nullptr) return;
  *output_ << StampedLine(text);
  output_->flush();
}

FileLogStream::FileLogStream(const std::string& path) : path_(path) {
  std::lock_guard lock(mutex_);
  last_error_ = platform::CreateOwnerOnlyFile(path_);
  if (!last_error_) last_error_ = file_.Open(path_);
  // A failed start is not final: the first Write tries to open the file again.
  failed_ = static_cast<bool>(last_error_);
}

void FileLogStream::Write(const char* text) {
  if (!IsEnabled() || text == nullptr) return;
  const std::string line = StampedLine(text);
  std::lock_guard lock(mutex_);
  if (failed_ && !RecoverLocked()) {
    ++lost_lines_;
    return;
  }
  if (!AppendLocked(line)) ++lost_lines_;
}

bool FileLogStream::AppendLocked(const std::string& text) {
  if (std::error_code ec = file_.Write(text)) {
    failed_ = true;
    last_error_ = ec;
    return false;
  }
  return true;
}

bool FileLogStream::RecoverLocked() {
  // A fresh descriptor: whatever state the failed one was left in goes.
  if (std::error_code ec = file_.Open(path_)) {
    last_error_ = ec;
    return false;
  }
  std::string note = file_.EndsWithLineBreak() ? "" : "\n";
  if (lost_lines_ > 0) {
    note += StampedLine("[Logger] " + std::to_string(lost_lines_) + " log line(s) could not be written: " +
                        last_error_.message());
  }
  // Cleared before the append, because AppendLocked sets it again if the note cannot be written.
  failed_ = false;
  if (!note.empty() && !AppendLocked(note)) return false;
  // Reset only once the note is in the file; otherwise the count carries over to the next attempt.
  lost_lines_ = 0;
  return true;
}

}  // namespace LURNA
