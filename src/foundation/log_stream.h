#pragma once

#include <cstddef>
#include <mutex>
#include <ostream>
#include <string>
#include <system_error>

#include "platform/append_file.h"

namespace LURNA {

// A log sink. Each Write is one line "[local time]: text\n", written and
// flushed under the stream's mutex, so lines of different threads never
// interleave. A plain LogStream has no output and writes nothing.
class LogStream {
 public:
  LogStream() = default;
  virtual ~LogStream() = default;
  LogStream(const LogStream&) = delete;
  LogStream& operator=(const LogStream&) = delete;

  virtual void Write(const char* text);
  [[nodiscard]] bool IsEnabled() const { return enabled_; }

 protected:
  explicit LogStream(std::ostream* output) : output_(output) {}
  // "[local time]: " + text + "\n".
  [[nodiscard]] static std::string StampedLine(const std::string& text);

 private:
  std::ostream* output_ = nullptr;  // constant after construction; owned by the subclass
  std::mutex mutex_;                // serialises lines
  const bool enabled_ = true;
};

// A log file, emptied at open and created owner-only (0600), each line
// appended with one write. A line that cannot be written (a full disk) is
// lost, and only that line: the next one reopens the file, ends a line the
// failure cut short, notes how many lines were lost and why, and goes on.
// A file that cannot be opened is tried again the same way.
//
// Thread-safe: lines are serialised by the stream's own mutex.
class FileLogStream : public LogStream {
 public:
  explicit FileLogStream(const std::string& path);
  ~FileLogStream() override = default;

  void Write(const char* text) override;

 private:
  // Reopens the file after a failure and writes the note of the lines lost;
  // false (still failing) when that cannot be written. REQUIRES: mutex_ held.
  bool RecoverLocked();
  // Appends `text`; on failure marks the stream failed. REQUIRES: mutex_ held.
  bool AppendLocked(const std::string& text);

  const std::string path_;
  std::mutex mutex_;
  platform::AppendFile file_;  // guarded by mutex_
  bool failed_ = false;        // guarded by mutex_: the last write failed
  size_t lost_lines_ = 0;      // guarded by mutex_: since the last write that worked
  std::error_code last_error_; // guarded by mutex_
};

}  // namespace LURNA
