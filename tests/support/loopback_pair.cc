/*
 * Makes both ends of a TCP connection in one thread: a temporary listener takes a port the kernel
 * picks, the client connects to it, and accepting gives the server end. Also turns a numeric
 * address and port into a socket address.
 */
#include "support/loopback_pair.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <initializer_list>
#include <string>

namespace LURNA::test {

LoopbackPair::LoopbackPair() {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener, 1);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  // The address was bound with port 0; getsockname has put the real port in it, which the client
  // then connects to.
  server_port_ = ntohs(address.sin_port);
  client_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ::connect(client_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // connect already returned, since the kernel completes the handshake in the listen queue; that
  // is why no second thread is needed.
  server_ = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ::close(listener);
  length = sizeof address;
  ::getsockname(client_, reinterpret_cast<sockaddr*>(&address), &length);
  client_port_ = ntohs(address.sin_port);
}

LoopbackPair::~LoopbackPair() {
  for (int fd : {client_, server_}) {
    if (fd >= 0) ::close(fd);
  }
}

unsigned SocketAddressOf(const std::string& address, int port, sockaddr_storage& storage) {
  storage = sockaddr_storage{};
  // Both views lie on the same zeroed storage; the family that parses decides which one is filled.
  auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
  auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
  if (inet_pton(AF_INET, address.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(static_cast<uint16_t>(port));
    return sizeof v4;
  }
  if (inet_pton(AF_INET6, address.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(static_cast<uint16_t>(port));
    return sizeof v6;
  }
  return 0;
}

}  // namespace LURNA::test
