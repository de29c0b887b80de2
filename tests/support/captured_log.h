#pragma once

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/log_stream.h"

namespace LURNA::test {

// Makes itself the process-wide logger's sink (at `level`) for its lifetime
// and keeps every line written, for assertions on log texts.
class CapturedLog : public LogStream {
 public:
  explicit CapturedLog(int level = 7);
  ~CapturedLog() override;

  // The texts logged so far, without time stamps.
  [[nodiscard]] std::vector<std::string> Messages() const;
  // How many messages contain `needle`.
  [[nodiscard]] size_t Count(const std::string& needle) const;
  [[nodiscard]] bool Contains(const std::string& needle) const { return Count(needle) > 0; }
  // Everything in one text, for failure messages.
  [[nodiscard]] std::string All() const;

  void Write(const char* text) override;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
  int old_level_;
};

}  // namespace LURNA::test
