#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace LURNA {

// The default-level log lines of one S3 upload: its start, its progress at
// most once per interval, and its end. The HTTP exchange itself is traced
// only at the trace level (AWS_Connection's verbosity).
//
// Not thread-safe: the upload's thread owns it (the transfer library calls
// Update on that thread).
class UploadProgressLog {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::seconds kDefaultInterval{5};

  // Logs the start. `path` is the file's path as it may be logged (escaped).
  explicit UploadProgressLog(std::string path, std::chrono::milliseconds interval = kDefaultInterval,
                             Clock clock = &std::chrono::steady_clock::now);

  // Logs the count of `total_bytes` sent when `interval` has passed since
  // the start or the last progress line, and the count moved since then.
  void Update(int64_t sent_bytes, int64_t total_bytes);

  // Logs the end of the sending: every byte sent, or `failure` when not
  // empty.
  void Finish(const std::string& failure);

 private:
  const std::string path_;
  const std::chrono::milliseconds interval_;
  const Clock clock_;
  std::chrono::steady_clock::time_point last_line_;
  int64_t last_bytes_ = 0;
};

}  // namespace LURNA
