// Receives on real TCP connections ended at their deadline, and the
// connection's own descriptor found by its ends.
#include "platform/receive_deadlines.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/connection_socket.h"

namespace LURNA::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A loopback connection: both ends in this process.
class Loopback {
 public:
  Loopback() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    server_port_ = ntohs(address.sin_port);
    client_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::connect(client_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    server_ = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    length = sizeof address;
    ::getsockname(client_, reinterpret_cast<sockaddr*>(&address), &length);
    client_port_ = ntohs(address.sin_port);
  }
  ~Loopback() {
    ::close(client_);
    ::close(server_);
  }
  Loopback(const Loopback&) = delete;
  Loopback& operator=(const Loopback&) = delete;

  int client_ = -1;
  int server_ = -1;
  int server_port_ = 0;
  int client_port_ = 0;
};

// Waits in recv on the server end; what it returned.
std::future<ssize_t> ReceiveOn(int fd) {
  return std::async(std::launch::async, [fd] {
    char byte;
    return ::recv(fd, &byte, 1, 0);
  });
}

TEST(ReceiveDeadlinesTest, AWaitingReceiveEndsAtItsDeadline) {
  ReceiveDeadlines deadlines;
  Loopback connection;
  auto received = ReceiveOn(connection.server_);
  const auto armed_at = Clock::now();
  const uint64_t token = deadlines.Arm(connection.server_, armed_at + 100ms);
  ASSERT_EQ(received.wait_for(5s), std::future_status::ready);
  EXPECT_GE(Clock::now() - armed_at, 100ms);
  EXPECT_EQ(received.get(), 0);  // the end of the stream
  EXPECT_TRUE(deadlines.Disarm(token));
  // Answering still works.
  EXPECT_EQ(::send(connection.server_, "x", 1, MSG_NOSIGNAL), 1);
}

TEST(ReceiveDeadlinesTest, ADisarmedSocketIsLeftAlone) {
  ReceiveDeadlines deadlines;
  Loopback connection;
  const uint64_t early = deadlines.Arm(connection.server_, Clock::now() + 50ms);
  const uint64_t later = deadlines.Arm(connection.client_, Clock::now() + 10min);
  EXPECT_FALSE(deadlines.Disarm(early));
  std::this_thread::sleep_for(100ms);  // past the deadline it had
  EXPECT_EQ(::send(connection.client_, "y", 1, MSG_NOSIGNAL), 1);
  auto received = ReceiveOn(connection.server_);
  ASSERT_EQ(received.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(received.get(), 1);
  EXPECT_FALSE(deadlines.Disarm(later));
  EXPECT_FALSE(deadlines.Disarm(early));  // twice is harmless
}

TEST(ConnectionSocketTest, FindsTheDescriptorByItsEnds) {
  Loopback connection;
  const TcpEndpoint server{"127.0.0.1", connection.server_port_};
  const TcpEndpoint client{"127.0.0.1", connection.client_port_};
  EXPECT_EQ(FindConnectionSocket(server, client), connection.server_);
  EXPECT_EQ(FindConnectionSocket({"", connection.server_port_}, client), connection.server_);
  EXPECT_EQ(FindConnectionSocket({"::ffff:127.0.0.1", connection.server_port_}, {"::ffff:127.0.0.1", client.port}),
            connection.server_);
  EXPECT_EQ(FindConnectionSocket(client, server), connection.client_);
  EXPECT_EQ(FindConnectionSocket(server, {"127.0.0.1", client.port + 1}), std::nullopt);
  EXPECT_EQ(FindConnectionSocket(server, {"127.0.0.2", client.port}), std::nullopt);
  EXPECT_EQ(FindConnectionSocket(server, {"localhost", client.port}), std::nullopt);
}

}  // namespace
}  // namespace LURNA::platform
