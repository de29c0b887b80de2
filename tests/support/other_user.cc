/*
 * Acts against servers and files under another user id, by forking children that give up root
 * before they do anything. The parent prepares buffers and addresses first, the child makes system
 * calls only, and results come back through a pipe or shared memory. Helpers that hold something
 * open keep their child alive until the parent closes a pipe, and the destructors then reap it.
 * The last part works differently: it runs the current test again in a new process under the other
 * id.
 */
#include "support/other_user.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <new>
#include <type_traits>

#include "platform/child_process.h"
#include "support/loopback_pair.h"

namespace LURNA::test {
namespace {

// The most that is kept of one answer; ReadAnswer stops there even if the peer has more to send.
constexpr size_t kAnswerLimit = 256 * 1024;

// Everything below runs in the forked child: system calls only, no
// allocation, no locks.

int ConnectTo(const sockaddr_in& address) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int ConnectTo(const sockaddr_in6& address) {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Carries on after a short write and after a signal, so true means that the whole length was
// handed over. Serves sockets and pipes alike.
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

// The monotonic clock keeps deadlines right when the system time is changed.
int64_t NowMs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Reads until the peer closes or the time is up; the length read.
size_t ReadAnswer(int fd, char* buffer, size_t capacity, int timeout_ms) {
  size_t used = 0;
  // Fixed once, so a peer that sends a byte now and then cannot stretch the wait; after a signal
  // the time left is worked out anew.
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

// A pipe ends only when its write end is closed everywhere, so the parent must close its own copy
// before calling this or it would wait for ever.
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

// Blocks until the child ends, so the child must be finishing by itself or have been told to. Only
// exit code 0 counts as success; another code or death by a signal gives false.
bool Reap(int pid) {
  int status = 0;
  int rc;
  do {
    rc = ::waitpid(pid, &status, 0);
  } while (rc < 0 && errno == EINTR);
  return rc == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Does nothing while a child holds on.
struct JustWait {};

// Forks a child that drops to the other user, runs `work` (system calls
// only; it returns an int to report, 0 for a failure) and then holds on
// until the parent closes its end of the hold pipe, meanwhile calling
// `while_held` over and over (system calls only) unless it is JustWait.
// Sets `pid` and `hold_fd` in the parent; the child's report, 0 when it
// could not start.
template <typename Work, typename WhileHeld = JustWait>
int StartHeldChild(Work work, int& pid, int& hold_fd, WhileHeld while_held = {}) {
  // `ready` carries the report from child to parent; nothing is written to `hold`, whose closing
  // is the signal to leave.
  int ready[2];
  int hold[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return 0;
  if (::pipe2(hold, O_CLOEXEC) != 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    return 0;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    ::close(hold[1]);
    // Without the change of user `work` is not run, so nothing is done as root by mistake.
    const int report = DropToOtherUser() ? work() : 0;
    (void)!::write(ready[1], &report, sizeof report);
    if constexpr (std::is_same_v<WhileHeld, JustWait>) {
      char byte;
      // Blocks until the parent closes its end, when read returns 0; only a signal repeats it.
      while (::read(hold[0], &byte, 1) < 0 && errno == EINTR) {
      }
    } else {
      pollfd closed{hold[0], POLLIN, 0};
      // With a timeout of 0, poll returns 0 while the pipe is open and 1 once it is hung up, which
      // ends the loop. A child that failed leaves at once.
      if (report != 0) {
        while (::poll(&closed, 1, 0) == 0) while_held();
      }
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(hold[0]);
  if (child < 0) {
    ::close(ready[0]);
    ::close(hold[1]);
    return 0;
  }
  // Set before the report is known: a child that reports 0 still has to be released and reaped by
  // the owner.
  pid = child;
  hold_fd = hold[1];
  int report = 0;
  ssize_t n;
  do {
    n = ::read(ready[0], &report, sizeof report);
  } while (n < 0 && errno == EINTR);
  ::close(ready[0]);
  // A child that dies before reporting closes the pipe, so read returns 0 and the caller gets a
  // failure instead of a hang.
  return n == sizeof report ? report : 0;
}

}  // namespace

// Raises the soft descriptor limit to the hard one, so that many connections can be opened. Meant
// for a forked child, as there is no way back: the real, effective and saved ids are all replaced.
bool DropToOtherUser() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &files);
  }
  // Groups, then group id, then user id: once the user id is gone, the right to change the others
  // goes with it.
  return ::setgroups(0, nullptr) == 0 && ::setresgid(kOtherUserId, kOtherUserId, kOtherUserId) == 0 &&
         ::setresuid(kOtherUserId, kOtherUserId, kOtherUserId) == 0 && ::geteuid() == kOtherUserId;
}

// Changing to another user's ids takes root.
bool CanActAsOtherUser() { return ::geteuid() == 0; }

// symlink does not replace an existing name, so false can also mean that `link` was already there.
bool MakeLinkAsOtherUser(const std::string& target, const std::string& link) {
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (!DropToOtherUser() || ::symlink(target.c_str(), link.c_str()) != 0) ::_exit(1);
    ::_exit(0);
  }
  return Reap(pid);
}

// Sends the requests one after another, each on a new connection with its own timeout. A failed
// connection or an incomplete send gives an empty string at that place; nullopt means that the
// child itself failed or its report was damaged.
std::optional<std::vector<std::string>> ExchangeAsOtherUser(int port, const std::vector<std::string>& requests,
                                                           std::chrono::milliseconds timeout, bool over_ipv6) {
  // Prepared before the fork: the child must not allocate.
  const sockaddr_in address = LoopbackAddress(port);
  sockaddr_in6 address6{};
  address6.sin6_family = AF_INET6;
  address6.sin6_port = htons(static_cast<uint16_t>(port));
  address6.sin6_addr = in6addr_loopback;
  // Allocated at full size here, as the child can only fill it.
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
      // Stays 0 when connecting or sending fails, so the parent still gets one record for the
      // request.
      uint64_t length = 0;
      const int fd = over_ipv6 ? ConnectTo(address6) : ConnectTo(address);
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
  // Read before reaping: a pipe holds far less than the answers may take, and a child blocked on a
  // full one would never exit.
  const bool read_ok = ReadAllFrom(report[0], reported);
  ::close(report[0]);
  if (!Reap(pid) || !read_ok) return std::nullopt;

  std::vector<std::string> answers;
  size_t at = 0;
  // For answers "ab" and "" the report is 8 bytes holding 2, "ab", then 8 bytes holding 0; `at`
  // goes 0, 10, 18. A length reaching past the end makes the whole report invalid.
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

// The child does not close the socket, so the connection lasts until the destructor releases the
// child and its exit closes it.
OtherUsersConnection::OtherUsersConnection(int port) {
  const sockaddr_in address = LoopbackAddress(port);
  connected_ = StartHeldChild([&] { return ConnectTo(address) >= 0 ? 1 : 0; }, pid_, hold_fd_) == 1;
}

// Opens up to `count` connections, leaves them unfinished and counts how many the server ends
// within `hold`. It returns early once none is left open.
std::optional<StallResult> StallAsOtherUser(int port, int count, std::chrono::milliseconds hold) {
  // Prepared before the fork: the child must not allocate.
  const sockaddr_in address = LoopbackAddress(port);
  std::vector<pollfd> entries(static_cast<size_t>(count));
  const int hold_ms = static_cast<int>(hold.count());
  static constexpr char kFirstLine[] = "GET /lurna/lusync/getStatus HTTP/1.1\r\n";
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
    StallResult result;
    for (int i = 0; i < count; ++i) {
      const int fd = ConnectTo(address);
      // A failed connection stores -1, which poll skips.
      entries[static_cast<size_t>(i)] = pollfd{fd, POLLIN, 0};
      if (fd < 0) continue;
      ++result.opened;
      // Odd connections send a request line without the rest of the head, even ones stay silent:
      // with 4 connections, numbers 1 and 3 send. The size less one leaves out the closing zero.
      if (i % 2 == 1) (void)!::send(fd, kFirstLine, sizeof kFirstLine - 1, MSG_NOSIGNAL);
    }
    // Counting starts after the last connection is made, so the time spent connecting is not part
    // of `hold`.
    const int64_t deadline = NowMs() + hold_ms;
    int open = result.opened;
    while (open > 0) {
      const int64_t left = deadline - NowMs();
      if (left <= 0) break;
      const int ready = ::poll(entries.data(), entries.size(), static_cast<int>(left));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      for (pollfd& entry : entries) {
        if (entry.fd < 0 || entry.revents == 0) continue;
        char byte;
        // Takes one byte at a time; whatever is left makes poll return again at once. The end of
        // the stream or an error counts as closed by the server.
        if (::recv(entry.fd, &byte, 1, MSG_DONTWAIT) > 0) continue;  // an answer: still open
        ::close(entry.fd);
        entry.fd = -1;
        ++result.closed;
        --open;
      }
    }
    ::_exit(WriteAll(report[1], &result, sizeof result) ? 0 : 3);
  }
  ::close(report[1]);
  std::string reported;
  const bool read_ok = ReadAllFrom(report[0], reported);
  ::close(report[0]);
  // Both sides are the same program, so the struct travels as raw bytes and only its size needs
  // checking.
  if (!Reap(pid) || !read_ok || reported.size() != sizeof(StallResult)) return std::nullopt;
  StallResult result;
  reported.copy(reinterpret_cast<char*>(&result), sizeof result);
  return result;
}

// What a flood's child and its parent share: memory mapped before the fork
// (a pipe would not do: every child forked later holds a copy of it).
struct OtherUsersFlood::Shared {
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> opened{0};
  std::atomic<bool> dropped{false};  // the child acts as the other user
};

// Keeps `count` connections busy from a child until Stop: each round fills the free slots, then
// polls and frees those the server has ended. An address that does not parse, a count below 1 or a
// failed mapping or fork leaves no child, and Stop then returns nullopt.
OtherUsersFlood::OtherUsersFlood(const std::string& address, int port, int count, bool non_blocking) {
  // Prepared before the fork: the child must not allocate.
  sockaddr_storage storage{};
  const socklen_t length = SocketAddressOf(address, port, storage);
  if (length == 0 || count <= 0) return;
  std::vector<pollfd> entries(static_cast<size_t>(count), pollfd{-1, 0, 0});
  static constexpr char kFirstLine[] = "GET /lurna/lusync/getStatus HTTP/1.1\r\n";
  void* memory = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return;
  shared_ = new (memory) Shared;
  // Taken before the fork. If the parent dies before prctl takes effect no signal comes, but
  // getppid then differs and the child leaves.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // It goes with the test that started it (the setting is cleared by a
    // change of user, so it is made after the drop).
    if (!DropToOtherUser() || ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(2);
    shared_->dropped = true;
    while (!shared_->stop.load()) {
      for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].fd >= 0) continue;
        const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | (non_blocking ? SOCK_NONBLOCK : 0), 0);
        // Probably out of descriptors, so trying more slots is pointless; the round goes on to
        // poll, which may free some.
        if (fd < 0) break;
        // A non-blocking connect normally reports EINPROGRESS; such an attempt is counted as
        // opened although the handshake is not done.
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&storage), length) != 0 && errno != EINPROGRESS) {
          ::close(fd);
          // The slot stays free and is tried again in the next round.
          continue;
        }
        ++shared_->opened;
        // Non-blocking, the handshake is waited for with the rest.
        entries[i] = pollfd{fd, static_cast<short>(non_blocking ? POLLOUT | POLLIN : POLLIN), 0};
        if (!non_blocking && i % 2 == 1) (void)!::send(fd, kFirstLine, sizeof kFirstLine - 1, MSG_NOSIGNAL);
      }
      // At most 10 ms, so that free slots and the stop flag are looked at again soon.
      if (::poll(entries.data(), entries.size(), 10) <= 0) continue;
      for (pollfd& entry : entries) {
        if (entry.fd < 0 || entry.revents == 0) continue;
        if ((entry.revents & (POLLIN | POLLERR | POLLHUP)) == 0) {
          // A connected socket is nearly always writable; still asking for POLLOUT would make each
          // poll return at once.
          entry.events = POLLIN;  // connected: wait for the server to end it
          continue;
        }
        ::close(entry.fd);  // the server ended it: open another
        entry.fd = -1;
      }
    }
    ::_exit(0);
  }
  if (pid < 0) {
    // Placement new built the object in mapped memory, so it is destroyed by hand before the
    // mapping goes.
    shared_->~Shared();
    ::munmap(shared_, sizeof(Shared));
    shared_ = nullptr;
    return;
  }
  pid_ = pid;
}

// Sets the flag, waits for the child to finish its round and returns the number of connections
// opened. The destructor calls it too; after the first call `pid_` is -1 and a second one does
// nothing but return nullopt.
std::optional<uint64_t> OtherUsersFlood::Stop() {
  if (pid_ <= 0) return std::nullopt;
  shared_->stop = true;
  const bool exited_well = Reap(pid_);
  pid_ = -1;
  // Read before the memory is unmapped, and after the reaping, when the count can no longer grow.
  const std::optional<uint64_t> opened =
      exited_well && shared_->dropped.load() ? std::optional<uint64_t>(shared_->opened.load()) : std::nullopt;
  shared_->~Shared();
  ::munmap(shared_, sizeof(Shared));
  shared_ = nullptr;
  return opened;
}

OtherUsersFlood::~OtherUsersFlood() { (void)Stop(); }

// Swaps the two names of each pair over and over until destroyed. The number of rounds is not
// fixed, so afterwards either name may hold either file.
OtherUsersSwapper::OtherUsersSwapper(const std::vector<std::pair<std::string, std::string>>& pairs) {
  // Prepared before the fork: the child must not allocate.
  std::vector<std::pair<const char*, const char*>> names;
  for (const auto& [first, second] : pairs) names.emplace_back(first.c_str(), second.c_str());
  auto swap_all = [&names] {
    bool all = true;
    for (const auto& [first, second] : names) {
      // RENAME_EXCHANGE swaps in one step, so neither name is ever missing. The call stands before
      // `&& all` so that the later pairs are swapped even after a failure.
      all = ::renameat2(AT_FDCWD, first, AT_FDCWD, second, RENAME_EXCHANGE) == 0 && all;
    }
    return all;
  };
  // The first round doubles as the check: `started_` is true only if each pair could be swapped
  // once as the other user.
  started_ =
      StartHeldChild([&swap_all] { return swap_all() ? 1 : 0; }, pid_, hold_fd_, [&swap_all] { swap_all(); }) == 1;
}

OtherUsersSwapper::~OtherUsersSwapper() {
  // Closing the pipe comes first; it is what ends the child that Reap waits for.
  if (hold_fd_ >= 0) ::close(hold_fd_);
  if (pid_ > 0) (void)Reap(pid_);
}

// Does not wait for the exec, so the constructor cannot tell whether the program started; if it
// did not, the child exits with 127.
OtherUsersProcess::OtherUsersProcess(const std::vector<std::string>& argv) {
  // Prepared before the fork: the child must not allocate.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  // execv finds the end of the arguments by this null pointer.
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (DropToOtherUser()) ::execv(args[0], args.data());
    ::_exit(127);
  }
  pid_ = pid;
}

// The program knows nothing of a hold pipe, so it is killed, then waited for so that no zombie
// remains.
OtherUsersProcess::~OtherUsersProcess() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

// Holds a listening socket that never accepts; clients can still connect, as the kernel completes
// handshakes in the queue. `port_` becomes the real port, also when 0 was asked for, and stays 0
// when the child could not listen.
OtherUsersListener::OtherUsersListener(const std::string& address, int port) {
  // Prepared before the fork: the child must not allocate.
  sockaddr_storage storage{};
  socklen_t length = SocketAddressOf(address, port, storage);
  if (length == 0) return;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  port_ = StartHeldChild(
      [&] {
        const int one = 1;
        const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // IPV6_V6ONLY keeps an IPv6 listener off the IPv4 side, so a listener on "::" does not
        // receive IPv4 connections as well.
        if (fd < 0 ||
            (storage.ss_family == AF_INET6 && ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) != 0) ||
            ::bind(fd, reinterpret_cast<const sockaddr*>(&storage), length) != 0 || ::listen(fd, 16) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
          return 0;
        }
        return static_cast<int>(ntohs(storage.ss_family == AF_INET ? v4->sin_port : v6->sin6_port));
      },
      pid_, hold_fd_);
}

OtherUsersListener::~OtherUsersListener() {
  if (hold_fd_ >= 0) ::close(hold_fd_);
  if (pid_ > 0) Reap(pid_);
}

OtherUsersConnection::~OtherUsersConnection() {
  if (hold_fd_ >= 0) ::close(hold_fd_);
  if (pid_ > 0) Reap(pid_);
}

// Forks a child that listens on a free loopback port, accepts connections and counts them and
// their bytes without answering. The constructor returns once the port is reported; the counts
// follow on the same pipe when Stop closes `hold`.
OtherUsersCountingListener::OtherUsersCountingListener() {
  int report[2];
  int hold[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return;
  if (::pipe2(hold, O_CLOEXEC) != 0) {
    ::close(report[0]);
    ::close(report[1]);
    return;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    ::close(hold[1]);
    // Reports its port (0 on failure), then, when `hold` closes, the counts.
    uint32_t port = 0;
    sockaddr_in address = LoopbackAddress(0);
    socklen_t length = sizeof address;
    // A failed drop gives -1 here, which skips the setup and leaves the port at 0, the sign of
    // failure.
    const int listener = DropToOtherUser() ? ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
    if (listener >= 0 && ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(listener, 16) == 0 &&
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port = ntohs(address.sin_port);
    }
    if (!WriteAll(report[1], &port, sizeof port) || port == 0) ::_exit(2);
    constexpr int kMaxConnections = 32;
    pollfd fds[2 + kMaxConnections];
    int used = 2;
    fds[0] = {hold[0], POLLIN, 0};
    fds[1] = {listener, POLLIN, 0};
    uint64_t counts[2] = {0, 0};  // connections, bytes
    char buffer[4096];
    for (;;) {
      if (::poll(fds, static_cast<nfds_t>(used), -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      // Hang-up is reported by poll without being asked for, so any event here means that the
      // parent closed its end.
      if (fds[0].revents != 0) break;
      // Slots are not reused after a connection ends, so this bound on the array also limits how
      // many connections are counted to 32.
      if ((fds[1].revents & POLLIN) != 0 && used < 2 + kMaxConnections) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
          ++counts[0];
          fds[used++] = {fd, POLLIN, 0};
        }
      }
      for (int i = 2; i < used; ++i) {
        if (fds[i].revents == 0 || fds[i].fd < 0) continue;
        const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
        if (n > 0) {
          counts[1] += static_cast<uint64_t>(n);
        } else if (n == 0 || errno != EINTR) {
          ::close(fds[i].fd);
          fds[i].fd = -1;  // poll ignores it from now on
        }
      }
    }
    ::_exit(WriteAll(report[1], counts, sizeof counts) ? 0 : 3);
  }
  ::close(report[1]);
  ::close(hold[0]);
  if (pid < 0) {
    ::close(report[0]);
    ::close(hold[1]);
    return;
  }
  pid_ = pid;
  hold_fd_ = hold[1];
  report_fd_ = report[0];
  uint32_t port = 0;
  ssize_t n;
  do {
    // Takes just the 4 bytes of the port; the two counts are left in the pipe for Stop.
    n = ::read(report_fd_, &port, sizeof port);
  } while (n < 0 && errno == EINTR);
  if (n == sizeof port) port_ = static_cast<int>(port);
}

// `hold_fd_` must be closed before reading, since the child writes its counts only then. The
// descriptors and the pid are reset, so the destructor's call after an explicit Stop does nothing.
std::optional<OtherUsersCountingListener::Received> OtherUsersCountingListener::Stop() {
  if (pid_ <= 0) return std::nullopt;
  ::close(hold_fd_);
  hold_fd_ = -1;
  std::string reported;
  const bool read_ok = ReadAllFrom(report_fd_, reported);
  ::close(report_fd_);
  report_fd_ = -1;
  const bool exited_well = Reap(pid_);
  pid_ = -1;
  // Expects exactly two 8-byte numbers, connections first and bytes second, as the child wrote
  // them.
  if (!read_ok || !exited_well || reported.size() != 2 * sizeof(uint64_t)) return std::nullopt;
  Received received;
  reported.copy(reinterpret_cast<char*>(&received.connections), sizeof(uint64_t), 0);
  reported.copy(reinterpret_cast<char*>(&received.bytes), sizeof(uint64_t), sizeof(uint64_t));
  return received;
}

OtherUsersCountingListener::~OtherUsersCountingListener() { (void)Stop(); }

namespace {
constexpr char kOtherUserMarker[] = "LUSYNC_TEST_AS_OTHER_USER";
}  // namespace

// Needs both the marker and the user id, so a marker set by hand in root's environment is not
// enough.
bool AsOtherUser() {
  const char* value = std::getenv(kOtherUserMarker);
  return value != nullptr && std::string(value) == "1" && ::geteuid() == kOtherUserId;
}

// Starts this same test binary through setpriv, filtered to the running test and with the marker
// set, so that AsOtherUser is true in the new process. The outcome there becomes the outcome here:
// skipped, failed or passed.
void RunAsOtherUser() {
  if (!CanActAsOtherUser()) GTEST_SKIP() << "only root can act as another user";
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  ASSERT_NE(info, nullptr);
  std::error_code ec;
  // The path of the running binary, whatever the working directory or the name it was started by.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  ASSERT_FALSE(ec) << ec.message();
  const std::string id = std::to_string(kOtherUserId);
  platform::ProcessOptions options;
  options.argv = {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", self,
                  std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()};
  options.env.emplace_back(kOtherUserMarker, "1");
  // Its own temporary folders, which root's may not let it into.
  options.env.emplace_back("TMPDIR", "/tmp");
  std::string error;
  auto process = platform::ChildProcess::Start(options, &error);
  if (!process) GTEST_SKIP() << "no setpriv here: " << error;
  const auto status = process->Wait(std::chrono::seconds(240));
  ASSERT_TRUE(status) << "the test as the other user did not end\n" << process->Output();
  // A message from setpriv itself means that the change of user was refused and the test did not
  // run, which is a skip and not a failure.
  if (process->ErrorOutput().starts_with("setpriv:")) {
    GTEST_SKIP() << "cannot act as the other user here: " << process->ErrorOutput();
  }
  // Looked at before the exit code: googletest exits with 0 when a test is skipped, which would
  // otherwise pass for a success.
  if (process->Output().find("[  SKIPPED ]") != std::string::npos) {
    GTEST_SKIP() << "skipped as the other user:\n" << process->Output();
  }
  EXPECT_TRUE(status->exited && status->code == 0) << "as the other user:\n"
                                                   << process->Output() << process->ErrorOutput();
}

}  // namespace LURNA::test
