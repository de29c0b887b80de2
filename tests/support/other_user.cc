#include "support/other_user.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

namespace LURNA::test {
namespace {

constexpr size_t kAnswerLimit = 256 * 1024;

// Everything below runs in the forked child: system calls only, no
// allocation, no locks.

bool DropToOtherUser() {
  return ::setgroups(0, nullptr) == 0 && ::setresgid(kOtherUserId, kOtherUserId, kOtherUserId) == 0 &&
         ::setresuid(kOtherUserId, kOtherUserId, kOtherUserId) == 0 && ::geteuid() == kOtherUserId;
}

int ConnectTo(const sockaddr_in& address) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool WriteAll(int fd, const void* data, size_t length) {
  const auto* bytes = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t n = ::write(fd, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

int64_t NowMs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Reads until the peer closes or the time is up; the length read.
size_t ReadAnswer(int fd, char* buffer, size_t capacity, int timeout_ms) {
  size_t used = 0;
  const int64_t deadline = NowMs() + timeout_ms;
  while (used < capacity) {
    const int64_t left = deadline - NowMs();
    if (left <= 0) break;
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t n = ::recv(fd, buffer + used, capacity - used, 0);
    if (n <= 0) break;
    used += static_cast<size_t>(n);
  }
  return used;
}

sockaddr_in LoopbackAddress(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

bool ReadAllFrom(int fd, std::string& out) {
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buffer, static_cast<size_t>(n));
  }
}

bool Reap(int pid) {
  int status = 0;
  int rc;
  do {
    rc = ::waitpid(pid, &status, 0);
  } while (rc < 0 && errno == EINTR);
  return rc == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool CanActAsOtherUser() { return ::geteuid() == 0; }

bool MakeLinkAsOtherUser(const std::string& target, const std::string& link) {
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (!DropToOtherUser() || ::symlink(target.c_str(), link.c_str()) != 0) ::_exit(1);
    ::_exit(0);
  }
  return Reap(pid);
}

std::optional<std::vector<std::string>> ExchangeAsOtherUser(int port, const std::vector<std::string>& requests,
                                                           std::chrono::milliseconds timeout) {
  // Prepared before the fork: the child must not allocate.
  const sockaddr_in address = LoopbackAddress(port);
  std::string answer_buffer(kAnswerLimit, '\0');
  const int timeout_ms = static_cast<int>(timeout.count());
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    ::close(report[0]);
    if (!DropToOtherUser()) ::_exit(2);
    // Each answer goes back as its length (8 bytes) and its bytes.
    for (const std::string& request : requests) {
      uint64_t length = 0;
      const int fd = ConnectTo(address);
      if (fd >= 0) {
        if (WriteAll(fd, request.data(), request.size())) {
          length = ReadAnswer(fd, answer_buffer.data(), answer_buffer.size(), timeout_ms);
        }
        ::close(fd);
      }
      if (!WriteAll(report[1], &length, sizeof length) || !WriteAll(report[1], answer_buffer.data(), length)) {
        ::_exit(3);
      }
    }
    ::_exit(0);
  }
  ::close(report[1]);
  std::string reported;
  const bool read_ok = ReadAllFrom(report[0], reported);
  ::close(report[0]);
  if (!Reap(pid) || !read_ok) return std::nullopt;

  std::vector<std::string> answers;
  size_t at = 0;
  while (at + sizeof(uint64_t) <= reported.size()) {
    uint64_t length = 0;
    reported.copy(reinterpret_cast<char*>(&length), sizeof length, at);
    at += sizeof length;
    if (at + length > reported.size()) return std::nullopt;
    answers.push_back(reported.substr(at, length));
    at += length;
  }
  if (answers.size() != requests.size()) return std::nullopt;
  return answers;
}

OtherUsersConnection::OtherUsersConnection(int port) {
  const sockaddr_in address = LoopbackAddress(port);
  int ready[2];
  int hold[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return;
  if (::pipe2(hold, O_CLOEXEC) != 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    return;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    ::close(hold[1]);
    const char ok = DropToOtherUser() && ConnectTo(address) >= 0 ? 1 : 0;
    (void)!::write(ready[1], &ok, 1);
    // Holds the connection until the parent closes its end of `hold`.
    char byte;
    while (::read(hold[0], &byte, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(hold[0]);
  if (pid < 0) {
    ::close(ready[0]);
    ::close(hold[1]);
    return;
  }
  pid_ = pid;
  hold_fd_ = hold[1];
  char ok = 0;
  ssize_t n;
  do {
    n = ::read(ready[0], &ok, 1);
  } while (n < 0 && errno == EINTR);
  ::close(ready[0]);
  connected_ = n == 1 && ok == 1;
}

OtherUsersConnection::~OtherUsersConnection() {
  if (hold_fd_ >= 0) ::close(hold_fd_);
  if (pid_ > 0) Reap(pid_);
}

}  // namespace LURNA::test
