#pragma once

#include <atomic>
#include <cstdarg>
#include <mutex>
#include <string>

namespace LURNA {

class LogStream;

// Smaller is more severe; a message is written when its level is at most
// the logger's maximum level.
enum LogLevel : int {
  FATAL = 0,
  ERROR = 1,
  WARN = 2,
  LOG = 3,
  DEBUG = 4,
  VERBOSE = 5,
  EXTRAVERBOSE = 6,
  TRACE = 7,
};

// The process-wide logger. Thread-safe. Messages are formatted on the
// caller's stack (8192 bytes, cut to 8191 characters), escaped as LogEscape
// does (so each message is one line of valid UTF-8, whatever text was
// inserted into it) and handed to one sink, which the logger borrows.
// Without a sink every message is dropped.
class Logger {
 public:
  static Logger& Instance();

  void Log(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void LogV(int level, const char* format, va_list args) __attribute__((format(printf, 3, 0)));

  // Borrows `stream` until the next SetStream. Waits for a line being
  // written to the old sink, so the caller may delete it once this returns.
  void SetStream(LogStream* stream);

  void SetName(const std::string& name);
  [[nodiscard]] std::string Name() const;

  void SetLevel(int level) { level_.store(level, std::memory_order_relaxed); }
  [[nodiscard]] int Level() const { return level_.load(std::memory_order_relaxed); }

  // While on, FATAL messages also go to standard error (one line each,
  // without time stamp), with or without a sink: a start that fails says
  // why where it was started, not only in the log.
  void SetFatalToStandardError(bool on) { fatal_to_stderr_.store(on, std::memory_order_relaxed); }

 private:
  Logger() = default;
  template <typename T>
  friend class NoDestructor;

  std::atomic<int> level_{TRACE};
  std::atomic<bool> fatal_to_stderr_{false};

  // Held while a formatted line is handed to the sink. Lines are serialised
  // by the sink anyway, so this costs no parallelism; formatting is not under it.
  std::mutex stream_mutex_;
  LogStream* stream_ = nullptr;  // guarded by stream_mutex_
  std::atomic<bool> has_stream_{false};  // lets Log skip formatting when nothing listens

  mutable std::mutex name_mutex_;
  std::string name_ = "LURNA";  // guarded by name_mutex_
};

// "FATAL" ... "TRACE"; "" for any other value.
[[nodiscard]] const char* LogLevelName(int level);

// The level of a name, compared case-insensitively; LOG for anything else.
[[nodiscard]] int ParseLogLevel(const std::string& text);

// `directory`/`name`_YYYYMMDD.log with today's UTC date.
[[nodiscard]] std::string MakeLogFileName(const std::string& directory, const std::string& name);

}  // namespace LURNA

// Shorthand for the one call every component makes.
#define LU_LOG(level, ...) ::LURNA::Logger::Instance().Log((level), __VA_ARGS__)
