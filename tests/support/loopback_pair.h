#pragma once

#include <string>

struct sockaddr_storage;

namespace LURNA::test {

// Fills `storage` with the numeric IPv4 or IPv6 `address` and `port`; its
// length, or 0 when the address does not parse.
unsigned SocketAddressOf(const std::string& address, int port, sockaddr_storage& storage);

// An accepted TCP connection on 127.0.0.1 with both ends in this process.
// Owns both descriptors (closed by the destructor); the listener is gone
// once the connection is accepted. Not copyable.
class LoopbackPair {
 public:
  LoopbackPair();
  ~LoopbackPair();
  LoopbackPair(const LoopbackPair&) = delete;
  LoopbackPair& operator=(const LoopbackPair&) = delete;

  [[nodiscard]] int client() const { return client_; }
  [[nodiscard]] int server() const { return server_; }
  [[nodiscard]] int client_port() const { return client_port_; }
  [[nodiscard]] int server_port() const { return server_port_; }

 private:
  int client_ = -1;
  int server_ = -1;
  int client_port_ = 0;
  int server_port_ = 0;
};

}  // namespace LURNA::test
