/*
 * Runs a program to its end, or polls for a condition, each within a time limit. RunProgram
 * reports a failed start or a time-out in the result's err text, not by throwing.
 */
#include "support/daemon_runner.h"

#include <thread>

namespace LURNA::test {

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::pair<std::string, std::optional<std::string>>>& env,
                     std::chrono::milliseconds timeout) {
  platform::ProcessOptions options;
  options.argv.push_back(program);
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.env = env;
  std::string error;
  auto child = platform::ChildProcess::Start(options, &error);
  if (!child) return {{}, "", "start failed: " + error};
  auto status = child->Wait(timeout);
  if (!status) return {{false, -1, -1}, child->Output(), child->ErrorOutput() + "\n[timed out]"};
  return {*status, child->Output(), child->ErrorOutput()};
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A last look, for a condition that came true during the final sleep; it also means that a zero
  // timeout still checks once.
  return condition();
}

}  // namespace LURNA::test
