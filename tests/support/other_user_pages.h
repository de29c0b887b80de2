#pragma once

#include <map>
#include <string>

namespace LURNA::test {

// Web pages that the other user (see other_user.h) serves on a loopback
// port: a child process running as that user listens on 127.0.0.1:port
// and [::1]:port (the same port; [::1] only where the machine has IPv6, and
// either may be left out) and answers each GET of a path in `pages` with
// that page (text/html), anything else with 404, until this object goes
// away. With `leave_after_first_page`, the child closes its listening
// sockets once it has served a page: the listener leaves, and the port is
// free again.
class OtherUsersPageServer {
 public:
  struct Options {
    bool on_ipv4 = true;
    bool on_ipv6 = true;
    int port = 0;  // 0: a free one
    bool leave_after_first_page = false;
  };

  OtherUsersPageServer(const std::map<std::string, std::string>& pages, const Options& options);
  ~OtherUsersPageServer();  // ends the child
  OtherUsersPageServer(const OtherUsersPageServer&) = delete;
  OtherUsersPageServer& operator=(const OtherUsersPageServer&) = delete;

  // The port it listens on; 0 when the child could not start, drop to the
  // user or listen on every address asked for.
  [[nodiscard]] int port() const { return port_; }

 private:
  int pid_ = -1;
  int port_ = 0;
};

}  // namespace LURNA::test
