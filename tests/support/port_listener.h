#pragma once

#include <string>

namespace LURNA::test {

// Who listens on TCP `port` of this machine (IPv4 or IPv6), from
// /proc/net/tcp{,6} and the processes' open descriptors: "pid 123: lusyncd -s",
// "an unknown process" when no visible process holds the socket, or "" when
// nothing listens. For tests that need a fixed port and must say at once
// who keeps them from it.
[[nodiscard]] std::string PortListener(int port);

}  // namespace LURNA::test
