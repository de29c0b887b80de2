#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace LURNA::platform {

// What to start. The program is run directly from an argument vector, never
// through a shell; the child starts with every signal unblocked and at its
// default action, whatever the parent has blocked.
struct ProcessOptions {
  std::vector<std::string> argv;  // argv[0]: the program path
  // Environment changes on top of the parent's: a value sets, nullopt unsets.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  std::string working_directory;  // empty: the parent's
  bool capture_output = true;     // stdout/stderr into pipes, else /dev/null
  bool new_session = false;       // setsid in the child
  bool search_path = false;       // argv[0] without a '/' is looked up in PATH
  // Non-empty: standard output goes into this file, created (0600) or
  // truncated, instead of a pipe or /dev/null.
  std::string stdout_file;
};

struct ExitStatus {
  bool exited = false;  // false: ended by a signal
  int code = 0;         // exit code when exited
  int signal = 0;       // signal number otherwise
};

// A started child process. Not thread-safe: one owner drives it.
// The destructor kills (SIGKILL) and reaps a child that is still running.
class ChildProcess {
 public:
  // Starts the process; nullptr with `*error` set when it cannot be started
  // (including a program that cannot be executed).
  [[nodiscard]] static std::unique_ptr<ChildProcess> Start(const ProcessOptions& options, std::string* error);

  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  [[nodiscard]] int pid() const { return pid_; }
  bool SendSignal(int signal_number);

  // Collects output until the child has ended (and its buffered output is
  // read), or until the timeout passes (nullopt: still running).
  [[nodiscard]] std::optional<ExitStatus> Wait(std::chrono::milliseconds timeout);

  // Gives the child up: the destructor will neither kill nor wait for it.
  void Release() { status_ = ExitStatus{}; }

  // Output collected so far.
  [[nodiscard]] const std::string& Output() const { return out_; }
  [[nodiscard]] const std::string& ErrorOutput() const { return err_; }

 private:
  ChildProcess(int pid, int out_fd, int err_fd) : pid_(pid), out_fd_(out_fd), err_fd_(err_fd) {}
  bool Reap(bool block);
  // Reads what the pipes offer within `timeout_ms`; true when data came.
  bool Drain(int timeout_ms);

  int pid_;
  int out_fd_;
  int err_fd_;
  std::string out_;
  std::string err_;
  std::optional<ExitStatus> status_;
};

}  // namespace LURNA::platform
