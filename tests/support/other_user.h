#pragma once

#include <chrono>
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

// Sends each request over a connection of its own, from a child process
// running as the other user, and reads each answer until the server closes
// the connection (or `timeout` passes for that request). The answers in
// order; nullopt when the child could not start, drop to the user or
// report back.
[[nodiscard]] std::optional<std::vector<std::string>> ExchangeAsOtherUser(
    int port, const std::vector<std::string>& requests,
    std::chrono::milliseconds timeout = std::chrono::seconds(10));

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

}  // namespace LURNA::test
