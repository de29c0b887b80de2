/*
 * Makes a short-lived TCP connection to a listener. The address text becomes a socket address
 * first, and its length, zero for text that does not parse, helps decide whether a socket is
 * opened at all. The connect is non-blocking so that poll can bound the wait.
 */
#include "platform/tcp_wake.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace LURNA::platform {
namespace {

// Fills `storage` for `address`; the wildcards become loopback.
socklen_t MakeAddress(const std::string& address, int port, sockaddr_storage& storage) {
  std::memset(&storage, 0, sizeof(storage));
  const std::string v4 = address.empty() || address == "0.0.0.0" ? "127.0.0.1" : address;
  auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
  if (inet_pton(AF_INET, v4.c_str(), &in4->sin_addr) == 1) {
    in4->sin_family = AF_INET;
    in4->sin_port = htons(static_cast<uint16_t>(port));
    return sizeof(sockaddr_in);
  }
  // Brackets are accepted on the wildcard alone: "[::1]" does not parse and ends in 0.
  const std::string v6 = address == "::" || address == "[::]" ? "::1" : address;
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (inet_pton(AF_INET6, v6.c_str(), &in6->sin6_addr) == 1) {
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<uint16_t>(port));
    return sizeof(sockaddr_in6);
  }
  return 0;
}

}  // namespace

bool WakeTcpListener(const std::string& address, int port, int timeout_ms) {
  sockaddr_storage storage{};
  const socklen_t length = MakeAddress(address, port, storage);
  // The range check keeps a port such as 65536, which the cast in MakeAddress turns into 0, from
  // being used.
  if (length == 0 || port <= 0 || port > 65535) return false;
  const int fd = socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&storage), length) == 0;
  if (!connected && errno == EINPROGRESS) {
    pollfd pfd{fd, POLLOUT, 0};
    int error = 0;
    socklen_t error_length = sizeof(error);
    // A refused connection also ends the wait, so SO_ERROR decides. A timeout (0) or an
    // interrupted poll (-1) counts as not connected.
    connected = poll(&pfd, 1, timeout_ms) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &error_length) == 0 &&
                error == 0;
  }
  close(fd);
  return connected;
}

}  // namespace LURNA::platform
