/*
 * Splits a starting command from its daemon with a fork and a pipe. The parent waits in
 * AwaitReport for one byte, its exit status, while the child carries the write end in a
 * StartReport. End of file without a byte means that the daemon let go of the pipe without
 * reporting, and the parent then waits for the child's own exit status.
 */
#include "platform/console.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace LURNA::platform {
namespace {

void ReopenOnNull(int target, int flags) {
  int fd = ::open("/dev/null", flags | O_CLOEXEC);
  if (fd < 0) return;
  ::dup2(fd, target);
  ::close(fd);
}

// The starting command's side: the daemon's report, or its exit status.
int AwaitReport(int fd, pid_t child) {
  uint8_t status = 0;
  ssize_t n;
  do {
    n = ::read(fd, &status, 1);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n == 1) return status;
  int wait_status = 0;
  pid_t rc;
  do {
    rc = ::waitpid(child, &wait_status, 0);
  } while (rc < 0 && errno == EINTR);
  if (rc == child && WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  // A child ended by a signal has no exit code, so it counts as a failed start.
  return 1;
}

}  // namespace

StartReport::~StartReport() {
  if (fd_ >= 0) ::close(fd_);
}

StartReport& StartReport::operator=(StartReport&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void StartReport::Send(int status) {
  if (fd_ < 0) return;
  const uint8_t byte = static_cast<uint8_t>(status);
  ssize_t n;
  do {
    n = ::write(fd_, &byte, 1);
  } while (n < 0 && errno == EINTR);
  ::close(fd_);
  fd_ = -1;
  ReopenOnNull(STDERR_FILENO, O_WRONLY);
}

std::optional<int> LeaveConsole(StartReport* report) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return 1;
  pid_t child = ::fork();
  if (child < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return 1;
  }
  // The parent closes its own write end before reading; that copy would otherwise hide the end of
  // file when the daemon dies without reporting.
  if (child > 0) {
    ::close(fds[1]);
    return AwaitReport(fds[0], child);
  }
  ::close(fds[0]);
  // The child of a fork never leads a process group, so this succeeds.
  ::setsid();
  ReopenOnNull(STDIN_FILENO, O_RDONLY);
  ReopenOnNull(STDOUT_FILENO, O_WRONLY);
  *report = StartReport(fds[1]);
  return std::nullopt;
}

}  // namespace LURNA::platform
