#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace LURNA::platform {

// Which local user opened a TCP socket of this machine. The kernel records
// the user that created each socket; the peer of a loopback connection that
// this process accepted is the socket whose own end is the client's address
// and port and whose other end is ours.
//
// Only a socket that a process still holds counts. A socket that its owner
// has closed (lingering in FIN_WAIT2 or TIME_WAIT, which the kernel reports
// as user 0), a half-made one and a listening one have no owner here, so a
// peer that went away is never taken for root.
//
// All functions are thread-safe.

// One end of a TCP connection: a numeric IPv4 or IPv6 address and a port.
struct TcpEndpoint {
  std::string address;
  int port = 0;
};

// What one way of looking gave.
struct SocketOwnerLookup {
  bool answered = false;        // false: this way could not look (no netlink, no /proc)
  std::optional<unsigned> uid;  // the owner; nullopt when no held socket matches
  uint64_t inode = 0;           // the socket's inode number when found
};

// The user holding the socket whose own end is `own` and whose other end is
// `other`. An empty address on one of the ends matches any address (a
// server that listens on a wildcard address does not know which local
// address a client chose). nullopt when no such socket is held, or when the
// addresses do not parse (or both are empty). Asks the kernel's sock_diag netlink interface (what `ss -e` uses)
// and, where that cannot be used, reads /proc/net/tcp and /proc/net/tcp6.
[[nodiscard]] std::optional<unsigned> TcpSocketOwner(const TcpEndpoint& own, const TcpEndpoint& other);

// The two ways separately.
[[nodiscard]] SocketOwnerLookup TcpSocketOwnerBySockDiag(const TcpEndpoint& own, const TcpEndpoint& other);
[[nodiscard]] SocketOwnerLookup TcpSocketOwnerInProcNet(const TcpEndpoint& own, const TcpEndpoint& other);

// The user the calling process acts as (its effective user id).
[[nodiscard]] unsigned EffectiveUserId();

}  // namespace LURNA::platform
