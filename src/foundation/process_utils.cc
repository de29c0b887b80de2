/*
 * Starts external programs as child processes and turns the way they end into a result. Spawn
 * builds the argument vector and starts the child, WaitOrKill or the CommandReaper sees it to its
 * end, and Succeeded reduces the exit status to a bool. ShellOpen maps the exit code to its own
 * numbering instead, and IsProcessRunning starts nothing.
 */
#include "foundation/process_utils.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>

#include "foundation/command_reaper.h"
#include "foundation/log_escape.h"
#include "foundation/logger.h"
#include "foundation/unique_names.h"
#include "platform/child_process.h"
#include "platform/process_info.h"

namespace LURNA {
namespace {

// Null when the start failed, which is logged here, so callers just return their failure value.
std::unique_ptr<platform::ChildProcess> Spawn(const std::string& program, const std::vector<std::string>& arguments,
                                              bool capture, const std::string& stdout_file = "") {
  platform::ProcessOptions options;
  options.argv.reserve(arguments.size() + 1);
  options.argv.push_back(program);
  options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
  options.capture_output = capture;
  options.search_path = true;
  options.stdout_file = stdout_file;
  std::string error;
  auto child = platform::ChildProcess::Start(options, &error);
  if (!child) LU_LOG(ERROR, "[RunCommand] cannot start %s: %s", LogEscape(program).c_str(), LogEscape(error).c_str());
  return child;
}

// An empty status counts as failure without a log line here; a signal or a non-zero code is logged
// with the program's name.
bool Succeeded(const std::optional<platform::ExitStatus>& status, const std::string& program) {
  if (!status) return false;
  if (!status->exited) {
    LU_LOG(WARN, "[RunCommand] %s ended by signal %d", LogEscape(program).c_str(), status->signal);
    return false;
  }
  if (status->code != 0) {
    LU_LOG(WARN, "[RunCommand] %s exited with status %d", LogEscape(program).c_str(), status->code);
    return false;
  }
  return true;
}

}  // namespace

bool RunCommand(const std::string& program, const std::vector<std::string>& arguments, std::string& output,
                bool capture, bool wait, std::chrono::milliseconds timeout) {
  output.clear();
  std::unique_ptr<platform::ChildProcess> child = Spawn(program, arguments, capture);
  if (!child) return false;
  // Capture implies waiting, so only a call with both flags off takes this branch.
  if (!capture && !wait) {
    // The callback holds its own copy of the program name, because it can run after this call has
    // returned.
    CommandReaper::Instance().Adopt(std::move(child), program, timeout,
                                    [program](std::optional<platform::ExitStatus> status) {
                                      (void)Succeeded(status, program);
                                    });
    return true;
  }
  auto status = WaitOrKill(*child, program, timeout);
  if (capture) {
    const std::string& text = child->Output();
    // Without a zero byte find gives npos, the largest size_t, and min then picks the whole text.
    output.assign(text, 0, std::min(text.size(), text.find('\0')));
  }
  return Succeeded(status, program);
}

bool RunCommandToFile(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& output_path, std::chrono::milliseconds timeout) {
  // A short name of its own: the target's name may already be as long as a name can be.
  const std::string part = (std::filesystem::path(output_path).parent_path() / MakeUniqueName(".lu_part", "")).string();
  bool ok = false;
  if (auto child = Spawn(program, arguments, true, part)) {
    ok = Succeeded(WaitOrKill(*child, program, timeout), program);
  }
  std::error_code ec;
  if (ok) {
    // The part file lies in the target's directory, so the rename stays on one file system and
    // replaces the target in one step.
    std::filesystem::rename(part, output_path, ec);
    if (ec) {
      LU_LOG(ERROR, "[RunCommand] cannot rename %s: %s", LogEscape(part).c_str(), LogEscape(ec.message()).c_str());
    }
    ok = !ec;
  }
  // Also reached when the program never started; the error_code overload keeps a missing part file
  // from throwing.
  if (!ok) std::filesystem::remove(part, ec);
  return ok;
}

bool IsProcessRunning(const std::string& name) {
  const std::vector<std::string> names = platform::ListProcessImageNames();
  // The answer describes the moment the list was taken; a process may start or end right after.
  return std::find(names.begin(), names.end(), name) != names.end();
}

int ShellOpen(const std::string& path, std::chrono::milliseconds timeout) {
  // xdg-open has no "--": a leading '-' would be read as an option.
  const std::string target = path.starts_with("-") ? "./" + path : path;
  auto child = Spawn("xdg-open", {target}, false);
  if (!child) return 0;
  auto status = WaitOrKill(*child, "xdg-open", timeout);
  if (!status || !status->exited) return 0;
  switch (status->code) {
    case 0:
      return 33;
    case 2:
      return 2;
    case 3:
      return 31;
    default:
      LU_LOG(WARN, "[ShellOpen] xdg-open failed with status %d for %s", status->code, LogEscape(path).c_str());
      // The cap keeps a failure below the success value 33: status 4 stays 4, while 127 becomes
      // 32.
      return std::min(status->code, 32);
  }
}

}  // namespace LURNA
