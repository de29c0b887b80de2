#pragma once

#include <fstream>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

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

 private:
  std::ostream* output_ = nullptr;  // constant after construction; owned by the subclass
  std::mutex mutex_;                // serialises lines
  const bool enabled_ = true;
};

// A log file opened with truncation and created owner-only (0600). A file
// that cannot be opened leaves the stream failed; its lines are lost.
class FileLogStream : public LogStream {
 public:
  explicit FileLogStream(const std::string& path);
  ~FileLogStream() override;

 private:
  explicit FileLogStream(std::unique_ptr<std::ofstream> file);
  std::unique_ptr<std::ofstream> file_;
};

}  // namespace LURNA
