#include "foundation/log_stream.h"

#include <ctime>
#include <memory>

#include "platform/files.h"

namespace LURNA {

void LogStream::Write(const char* text) {
  if (!enabled_ || text == nullptr) return;
  std::lock_guard lock(mutex_);
  if (output_ == nullptr) return;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "[%Y-%m-%d %H:%M:%S]: ", &local);
  *output_ << stamp << text << '\n';
  output_->flush();
}

namespace {

std::unique_ptr<std::ofstream> OpenLogFile(const std::string& path) {
  (void)platform::CreateOwnerOnlyFile(path);
  return std::make_unique<std::ofstream>(path, std::ios::out | std::ios::trunc | std::ios::binary);
}

}  // namespace

FileLogStream::FileLogStream(const std::string& path) : FileLogStream(OpenLogFile(path)) {}

FileLogStream::FileLogStream(std::unique_ptr<std::ofstream> file) : LogStream(file.get()), file_(std::move(file)) {}

FileLogStream::~FileLogStream() { file_->flush(); }

}  // namespace LURNA
