#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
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
// the connection (or `timeout` passes for that request). The answers in
// order; nullopt when the child could not start, drop to the user or
// report back.
[[nodiscard]] std::optional<std::vector<std::string>> ExchangeAsOtherUser(
    int port, const std::vector<std::string>& requests,
    std::chrono::milliseconds timeout = std::chrono::seconds(10));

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
class OtherUsersListener {
 public:
  OtherUsersListener();
  ~OtherUsersListener();  // ends the child
  OtherUsersListener(const OtherUsersListener&) = delete;
  OtherUsersListener& operator=(const OtherUsersListener&) = delete;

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

}  // namespace LURNA::test
