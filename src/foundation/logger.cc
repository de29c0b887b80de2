/*
 * Formats messages, escapes them and passes them to standard error, the borrowed sink or both.
 * LogV does the work behind Log: it first decides from atomics whether anyone wants the message,
 * then formats without a lock, and takes the stream mutex only for the handover. The free
 * functions map level numbers to names and back and build the log file name.
 */
#include "foundation/logger.h"

#include <cctype>
#include <cstdio>
#include <ctime>

#include "foundation/log_escape.h"
#include "foundation/log_stream.h"
#include "foundation/no_destructor.h"

namespace LURNA {

namespace {
constexpr size_t kMessageBufferSize = 8192;
}

Logger& Logger::Instance() {
  static NoDestructor<Logger> instance;
  return *instance;
}

void Logger::Log(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogV(level, format, args);
  va_end(args);
}

void Logger::LogV(int level, const char* format, va_list args) {
  if (format == nullptr) return;
  // Independent of the maximum level: a FATAL message reaches standard error even when the level
  // keeps it from the sink.
  const bool to_stderr = level == FATAL && fatal_to_stderr_.load(std::memory_order_relaxed);
  // has_stream_ is only a hint to avoid formatting; the pointer itself is checked again under the
  // lock.
  const bool to_stream = level <= Level() && has_stream_.load(std::memory_order_relaxed);
  if (!to_stderr && !to_stream) return;
  char buffer[kMessageBufferSize];
  // vsnprintf cuts at 8191 characters and terminates.
  std::vsnprintf(buffer, sizeof buffer, format, args);
  // Escaped here, whatever the caller inserted: no message can end its line
  // and forge another, and the log stays valid UTF-8.
  std::string escaped;
  // `line` points into one of the two buffers, so `escaped` is declared outside the block to
  // outlive it.
  const char* line = buffer;
  if (NeedsLogEscape(buffer)) {
    escaped = LogEscape(std::string_view(buffer));
    line = escaped.c_str();
  }
  if (to_stderr) std::fprintf(stderr, "%s\n", line);
  if (!to_stream) return;
  // Held through the whole write, which is what makes SetStream wait until the old sink is no
  // longer in use.
  std::lock_guard lock(stream_mutex_);
  if (stream_ != nullptr) stream_->Write(line);
}

void Logger::SetStream(LogStream* stream) {
  std::lock_guard lock(stream_mutex_);
  stream_ = stream;
  has_stream_ = stream != nullptr;
}

void Logger::SetName(const std::string& name) {
  std::lock_guard lock(name_mutex_);
  name_ = name;
}

std::string Logger::Name() const {
  std::lock_guard lock(name_mutex_);
  return name_;
}

const char* LogLevelName(int level) {
  static const char* const kNames[] = {"FATAL", "ERROR", "WARN", "LOG", "DEBUG", "VERBOSE", "EXTRAVERBOSE", "TRACE"};
  // Guards the table index; the names must stay in the order of the LogLevel values.
  if (level < FATAL || level > TRACE) return "";
  return kNames[level];
}

int ParseLogLevel(const std::string& text) {
  std::string upper = text;
  // toupper is undefined for negative values other than EOF, so a char is made unsigned first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (int level = TRACE; level >= FATAL; --level) {
    if (upper == LogLevelName(level)) return level;
  }
  // "warn" becomes "WARN" and gives 2; an empty or unknown name ends here with 3.
  return LOG;
}

std::string MakeLogFileName(const std::string& directory, const std::string& name) {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char date[16];
  std::strftime(date, sizeof date, "%Y%m%d", &utc);
  return directory + "/" + name + "_" + date + ".log";
}

}  // namespace LURNA
