#pragma once

#include <optional>

namespace LURNA::platform {

// The daemon's side of a start in the background: the channel through
// which it tells the starting command how the start went. Empty when no
// command waits (a standalone run). Move-only; one owner.
class StartReport {
 public:
  StartReport() = default;
  explicit StartReport(int fd) : fd_(fd) {}
  // Closes the channel; a command still waiting then exits with the
  // daemon's own exit status once the daemon has ended.
  ~StartReport();
  StartReport(StartReport&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  StartReport& operator=(StartReport&& other) noexcept;
  StartReport(const StartReport&) = delete;
  StartReport& operator=(const StartReport&) = delete;

  // Tells the starting command to exit with `status` (0 to 255), then moves
  // standard error to /dev/null: from here on the daemon has no console.
  // Nothing when empty or already sent.
  void Send(int status);

 private:
  int fd_ = -1;
};

// Leaves the console: forks; the child starts a new session (so a hang-up
// of the terminal no longer reaches it) with standard input and output on
// /dev/null, and keeps standard error until it reports through `*report`.
// In the starting process: waits for that report and returns the status to
// exit with (the daemon's exit status when it ends without reporting; 1
// when the fork fails). In the daemon: returns nullopt with `*report` set.
//
// REQUIRES: no other thread runs (fork keeps only the calling one).
[[nodiscard]] std::optional<int> LeaveConsole(StartReport* report);

}  // namespace LURNA::platform
