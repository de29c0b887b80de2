/*
 * Swaps the process-wide logger's stream and level for the object's lifetime. One mutex guards the
 * stored messages, so a test can read them while other threads log.
 */
#include "support/captured_log.h"

#include "foundation/logger.h"

namespace LURNA::test {

CapturedLog::CapturedLog(int level) : old_level_(Logger::Instance().Level()) {
  Logger::Instance().SetLevel(level);
  Logger::Instance().SetStream(this);
}

CapturedLog::~CapturedLog() {
  // Detached before the members are destroyed, so that the logger no longer points at this object.
  Logger::Instance().SetStream(nullptr);
  Logger::Instance().SetLevel(old_level_);
}

void CapturedLog::Write(const char* text) {
  std::lock_guard lock(mutex_);
  messages_.emplace_back(text);
}

std::vector<std::string> CapturedLog::Messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

size_t CapturedLog::Count(const std::string& needle) const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (const auto& m : messages_) n += m.find(needle) != std::string::npos;
  return n;
}

std::string CapturedLog::All() const {
  std::lock_guard lock(mutex_);
  std::string all;
  for (const auto& m : messages_) all += m + "\n";
  return all;
}

}  // namespace LURNA::test
