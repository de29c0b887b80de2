// Receives on real TCP connections ended at their deadline, and the
// connection's own descriptor found by its ends.
#include "platform/receive_deadlines.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/connection_socket.h"
#include "support/loopback_pair.h"

namespace LURNA::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using Loopback = test::LoopbackPair;

// Waits in recv on the server end; what it returned.
std::future<ssize_t> ReceiveOn(int fd) {
  // The future comes from std::async, so its destructor waits for the thread: something must end
  // the recv, by data or end of stream, before the future goes out of scope.
  return std::async(std::launch::async, [fd] {
    char byte;
    return ::recv(fd, &byte, 1, 0);
  });
}

TEST(ReceiveDeadlinesTest, AWaitingReceiveEndsAtItsDeadline) {
  ReceiveDeadlines deadlines;
  Loopback connection;
  auto received = ReceiveOn(connection.server());
  const auto armed_at = Clock::now();
  // The deadline counts from armed_at, read before arming, so the elapsed time checked below
  // cannot fall short of 100ms through scheduling delays.
  const uint64_t token = deadlines.Arm(connection.server(), armed_at + 100ms);
  ASSERT_EQ(received.wait_for(5s), std::future_status::ready);
  EXPECT_GE(Clock::now() - armed_at, 100ms);
  EXPECT_EQ(received.get(), 0);  // the end of the stream
  // True says the deadline had already passed and ended the receive; a disarm in time returns
  // false, as in the next test.
  EXPECT_TRUE(deadlines.Disarm(token));
  // Answering still works.
  EXPECT_EQ(::send(connection.server(), "x", 1, MSG_NOSIGNAL), 1);
}

TEST(ReceiveDeadlinesTest, ADisarmedSocketIsLeftAlone) {
  ReceiveDeadlines deadlines;
  Loopback connection;
  const uint64_t early = deadlines.Arm(connection.server(), Clock::now() + 50ms);
  // A second, distant deadline on the other end stays armed while the early one is removed, and
  // must not disturb either socket.
  const uint64_t later = deadlines.Arm(connection.client(), Clock::now() + 10min);
  EXPECT_FALSE(deadlines.Disarm(early));
  std::this_thread::sleep_for(100ms);  // past the deadline it had
  EXPECT_EQ(::send(connection.client(), "y", 1, MSG_NOSIGNAL), 1);
  auto received = ReceiveOn(connection.server());
  ASSERT_EQ(received.wait_for(5s), std::future_status::ready);
  // One byte, not 0: the receiving side was still open after the 50ms deadline had gone by.
  EXPECT_EQ(received.get(), 1);
  EXPECT_FALSE(deadlines.Disarm(later));
  EXPECT_FALSE(deadlines.Disarm(early));  // twice is harmless
}

TEST(ConnectionSocketTest, FindsTheDescriptorByItsEnds) {
  Loopback connection;
  const TcpEndpoint server{"127.0.0.1", connection.server_port()};
  const TcpEndpoint client{"127.0.0.1", connection.client_port()};
  EXPECT_EQ(FindConnectionSocket(server, client), connection.server());
  // An empty local address matches on the port alone, and the IPv4-mapped form below is taken as
  // plain 127.0.0.1.
  EXPECT_EQ(FindConnectionSocket({"", connection.server_port()}, client), connection.server());
  EXPECT_EQ(FindConnectionSocket({"::ffff:127.0.0.1", connection.server_port()}, {"::ffff:127.0.0.1", client.port}),
            connection.server());
  // Both ends live in this process, so swapping the arguments must select the other descriptor.
  EXPECT_EQ(FindConnectionSocket(client, server), connection.client());
  EXPECT_EQ(FindConnectionSocket(server, {"127.0.0.1", client.port + 1}), std::nullopt);
  EXPECT_EQ(FindConnectionSocket(server, {"127.0.0.2", client.port}), std::nullopt);
  // Addresses are compared as numeric text forms; a host name is not resolved and finds nothing.
  EXPECT_EQ(FindConnectionSocket(server, {"localhost", client.port}), std::nullopt);
}

}  // namespace
}  // namespace LURNA::platform
