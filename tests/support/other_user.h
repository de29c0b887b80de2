#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace LURNA::test {

// Another local user for tests of what one user may do to another's
// daemon: a child process that drops to uid and gid 65534 ("nobody") with
// setresgid and setresuid, and talks to a loopback port from there. Only
// root can drop to another user; tests skip without it.
//
// The child runs nothing but system calls between fork and exit, so it is
// safe to fork from a process with threads.

inline constexpr unsigned kOtherUserId = 65534;

// Whether this process can act as the other user (it runs as root).
[[nodiscard]] bool CanActAsOtherUser();

// In a forked child: drops to the other user's uid and gid, with no
// supplementary groups, after raising the child's soft limit of open
// descriptors to its hard one. System calls only.
[[nodiscard]] bool DropToOtherUser();

// The current test run again, whole, by the test program as the other user
// (started through setpriv, so nothing runs between fork and exec), for what
// root is never refused (a file of mode 000):
//
//   TEST_F(Suite, Name) {
//     if (!test::AsOtherUser()) return test::RunAsOtherUser();
//     ... the test, as uid 65534 ...
//   }
//
// Skipped where this process cannot act as the other user.
[[nodiscard]] bool AsOtherUser();
// Runs the current test as the other user and takes over its result.
void RunAsOtherUser();

// Sends each request over a connection of its own, from a child process
// running as the other user, and reads each answer until the server closes
// the connection (or `timeout` passes for that request). Connects to
// [::1] instead of 127.0.0.1 when `over_ipv6`. The answers in order ("" for
// a connection that failed); nullopt when the child could not start, drop
// to the user or report back.
[[nodiscard]] std::optional<std::vector<std::string>> ExchangeAsOtherUser(
    int port, const std::vector<std::string>& requests,
    std::chrono::milliseconds timeout = std::chrono::seconds(10), bool over_ipv6 = false);

// Makes the symbolic link `link` to `target` from a child process running
// as the other user, so that the link belongs to that user; the folder of
// `link` must be one the other user may write to. False when it could not.
[[nodiscard]] bool MakeLinkAsOtherUser(const std::string& target, const std::string& link);

// A TCP connection to 127.0.0.1:`port` that a child process running as the
// other user opens and holds until this object goes away.
class OtherUsersConnection {
 public:
  explicit OtherUsersConnection(int port);
  ~OtherUsersConnection();  // ends the child, which closes the connection
  OtherUsersConnection(const OtherUsersConnection&) = delete;
  OtherUsersConnection& operator=(const OtherUsersConnection&) = delete;

  // Whether the child dropped to the other user and is connected.
  [[nodiscard]] bool connected() const { return connected_; }

 private:
  int pid_ = -1;
  int hold_fd_ = -1;  // the child holds on until this closes
  bool connected_ = false;
};

// A program of the other user listening on a free port of 127.0.0.1: a
// child process that drops to the user, listens, accepts every connection
// and counts the bytes it receives, until this object goes away.
class OtherUsersCountingListener {
 public:
  OtherUsersCountingListener();
  ~OtherUsersCountingListener();  // ends the child
  OtherUsersCountingListener(const OtherUsersCountingListener&) = delete;
  OtherUsersCountingListener& operator=(const OtherUsersCountingListener&) = delete;

  // The port it listens on; 0 when the child could not start, drop to the
  // user or listen.
  [[nodiscard]] int port() const { return port_; }

  // Ends the child; what it received: connections accepted and bytes read
  // from them. nullopt when the child did not report.
  struct Received {
    uint64_t connections = 0;
    uint64_t bytes = 0;
  };
  [[nodiscard]] std::optional<Received> Stop();

 private:
  int pid_ = -1;
  int port_ = 0;
  int hold_fd_ = -1;    // the child listens until this closes
  int report_fd_ = -1;  // the child's counts
};

// What StallAsOtherUser saw.
struct StallResult {
  int opened = 0;  // connections made
  int closed = 0;  // of those, the ones the server ended within the time
};

// A child process running as the other user opens `count` connections to
// 127.0.0.1:`port`, sends half of them the first line of a request and the
// others nothing, never finishes a request head, and holds each until the
// server ends it or `hold` passes. nullopt when the child could not start,
// drop to the user or report back. May be called from any thread.
[[nodiscard]] std::optional<StallResult> StallAsOtherUser(int port, int count, std::chrono::milliseconds hold);

// A child process running as the other user that keeps `count`
// connections to `address` (numeric, IPv4 or IPv6) and `port` open,
// opening a new one the moment the server ends one (a reset or a close),
// until Stop or destruction. Non-blocking: every connect is started at
// once and started again as soon as its connection ends, with nothing
// sent, as fast as the server ends them. Blocking: it connects one at a
// time, each after the handshake, and sends half of them the first line of
// a request that it never finishes.
class OtherUsersFlood {
 public:
  OtherUsersFlood(const std::string& address, int port, int count, bool non_blocking);
  ~OtherUsersFlood();  // Stop
  OtherUsersFlood(const OtherUsersFlood&) = delete;
  OtherUsersFlood& operator=(const OtherUsersFlood&) = delete;

  // Whether the child started (whether it could act as the other user is
  // known at Stop).
  [[nodiscard]] bool started() const { return pid_ > 0; }
  // Ends the child; the connections it opened. nullopt when it could not
  // drop to the other user.
  [[nodiscard]] std::optional<uint64_t> Stop();

 private:
  struct Shared;

  int pid_ = -1;
  Shared* shared_ = nullptr;  // mapped, shared with the child
};

// A child process running as the other user that exchanges each pair of
// entries (files, folders or links, each pair in a folder that user may
// write to; renameat2 with RENAME_EXCHANGE, atomic) over and over, as fast
// as it can, until this object goes away. Which of the two an entry is at
// any moment is a matter of chance.
class OtherUsersSwapper {
 public:
  explicit OtherUsersSwapper(const std::vector<std::pair<std::string, std::string>>& pairs);
  ~OtherUsersSwapper();  // stops the child and waits for it
  OtherUsersSwapper(const OtherUsersSwapper&) = delete;
  OtherUsersSwapper& operator=(const OtherUsersSwapper&) = delete;

  // Whether the child dropped to the other user and made each exchange once.
  [[nodiscard]] bool started() const { return started_; }

 private:
  int pid_ = -1;
  int hold_fd_ = -1;  // the child swaps until this closes
  bool started_ = false;
};

// A program run as the other user (`argv[0]` a full path, no shell) until
// this object goes away, which kills it.
class OtherUsersProcess {
 public:
  explicit OtherUsersProcess(const std::vector<std::string>& argv);
  ~OtherUsersProcess();
  OtherUsersProcess(const OtherUsersProcess&) = delete;
  OtherUsersProcess& operator=(const OtherUsersProcess&) = delete;

  [[nodiscard]] bool started() const { return pid_ > 0; }

 private:
  int pid_ = -1;
};

// A TCP socket that a child process running as the other user binds to
// `address` (numeric IPv4 or IPv6, IPv6 only) and `port` (0: a free one)
// and listens on, accepting nothing, until this object goes away.
class OtherUsersListener {
 public:
  OtherUsersListener(const std::string& address, int port);
  ~OtherUsersListener();  // ends the child, which closes the socket
  OtherUsersListener(const OtherUsersListener&) = delete;
  OtherUsersListener& operator=(const OtherUsersListener&) = delete;

  // The port listened on; 0 when the child could not drop to the other
  // user, bind or listen.
  [[nodiscard]] int port() const { return port_; }

 private:
  int pid_ = -1;
  int hold_fd_ = -1;  // the child holds on until this closes
  int port_ = 0;
};

}  // namespace LURNA::test
