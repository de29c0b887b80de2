// Who owns a loopback TCP socket, asked of the kernel both ways (netlink
// sock_diag and /proc/net), with real sockets of this user and of another.
#include "platform/socket_owner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "platform/process_info.h"
#include "support/other_user.h"
#include "support/scoped_fd.h"

namespace LURNA::platform {
namespace {

using Fd = test::ScopedFd;

TcpEndpoint EndpointOf(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    return {text, ntohs(v4.sin_port)};
  }
  const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
  inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
  return {text, ntohs(v6.sin6_port)};
}

TcpEndpoint LocalEnd(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return EndpointOf(address);
}

TcpEndpoint PeerEnd(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return EndpointOf(address);
}

// A listening socket on a free port of the loopback address of `family`;
// -1 when the family has no loopback address here.
int Listen(int family) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_storage address{};
  socklen_t length;
  if (family == AF_INET) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof v4;
  } else {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_loopback;
    length = sizeof v6;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int ConnectTo(int listener) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

struct Backend {
  const char* name;
  SocketOwnerLookup (*look)(const TcpEndpoint& own, const TcpEndpoint& other);
};

void PrintTo(const Backend& backend, std::ostream* out) { *out << backend.name; }

class SocketOwnerTest : public ::testing::TestWithParam<Backend> {
 protected:
  std::optional<unsigned> Owner(const TcpEndpoint& own, const TcpEndpoint& other) {
    const SocketOwnerLookup lookup = GetParam().look(own, other);
    EXPECT_TRUE(lookup.answered);
    return lookup.uid;
  }
};

TEST_P(SocketOwnerTest, BothEndsOfOwnConnectionsBelongToThisUser) {
  const unsigned me = EffectiveUserId();
  for (int family : {AF_INET, AF_INET6}) {
    SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6");
    Fd listener(Listen(family));
    if (listener.get() < 0) continue;  // no IPv6 loopback here
    Fd client(ConnectTo(listener.get()));
    ASSERT_GE(client.get(), 0);
    Fd server(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_GE(server.get(), 0);
    const TcpEndpoint client_end = LocalEnd(client.get());
    const TcpEndpoint server_end = LocalEnd(server.get());
    EXPECT_EQ(Owner(client_end, server_end), me);
    EXPECT_EQ(Owner(server_end, client_end), me);
    // A server on a wildcard address does not know its own address.
    EXPECT_EQ(Owner(client_end, {"", server_end.port}), me);
    EXPECT_EQ(Owner({"", server_end.port}, client_end), me);
    EXPECT_EQ(TcpSocketOwner(client_end, server_end), me);
  }
}

TEST_P(SocketOwnerTest, AnotherUsersSocketIsTheirs) {
  if (!test::CanActAsOtherUser()) GTEST_SKIP() << "only root can act as another user";
  Fd listener(Listen(AF_INET));
  ASSERT_GE(listener.get(), 0);
  test::OtherUsersConnection other(LocalEnd(listener.get()).port);
  ASSERT_TRUE(other.connected());
  Fd server(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_GE(server.get(), 0);
  EXPECT_EQ(Owner(PeerEnd(server.get()), LocalEnd(server.get())), test::kOtherUserId);
  // Our own end is still ours.
  EXPECT_EQ(Owner(LocalEnd(server.get()), PeerEnd(server.get())), EffectiveUserId());
}

TEST_P(SocketOwnerTest, SocketsNobodyHoldsHaveNoOwner) {
  Fd listener(Listen(AF_INET));
  ASSERT_GE(listener.get(), 0);
  const TcpEndpoint listening = LocalEnd(listener.get());

  // A client that sent its request and closed its socket at once: the
  // kernel keeps its end (FIN_WAIT2, then TIME_WAIT) and reports it as user
  // 0, which must not pass for root.
  Fd closing(ConnectTo(listener.get()));
  ASSERT_GE(closing.get(), 0);
  Fd server(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_GE(server.get(), 0);
  const TcpEndpoint closed_end = LocalEnd(closing.get());
  closing.Reset();
  pollfd entry{server.get(), POLLIN, 0};
  ASSERT_EQ(::poll(&entry, 1, 5000), 1);
  char byte;
  ASSERT_EQ(::recv(server.get(), &byte, 1, 0), 0);  // its FIN has arrived

  const struct {
    const char* name;
    TcpEndpoint own;
    TcpEndpoint other;
  } cases[] = {
      {"closed client", closed_end, LocalEnd(server.get())},
      {"closed client, any local address", closed_end, {"", listening.port}},
      {"listening socket", listening, {"127.0.0.1", 1}},
      {"no such connection", {"127.0.0.1", listening.port}, {"127.0.0.1", listening.port}},
      {"address that does not parse", {"localhost", closed_end.port}, {"127.0.0.1", listening.port}},
      {"no address at all", {"", closed_end.port}, {"", listening.port}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Owner(c.own, c.other), std::nullopt) << c.name;
    EXPECT_EQ(TcpSocketOwner(c.own, c.other), std::nullopt) << c.name;
  }
}

// An IPv6 socket connected to ::ffff:127.0.0.1 is an IPv4 connection to the
// server, which sees an IPv4 peer; the kernel lists the client's socket
// among the IPv6 ones, with mapped addresses.
TEST_P(SocketOwnerTest, AnIpv6ClientOnAnIpv4ConnectionIsFound) {
  Fd listener(Listen(AF_INET));
  ASSERT_GE(listener.get(), 0);
  Fd client(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (client.get() < 0) GTEST_SKIP() << "no IPv6 here";
  sockaddr_in6 mapped{};
  mapped.sin6_family = AF_INET6;
  mapped.sin6_port = htons(static_cast<uint16_t>(LocalEnd(listener.get()).port));
  ASSERT_EQ(inet_pton(AF_INET6, "::ffff:127.0.0.1", &mapped.sin6_addr), 1);
  ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&mapped), sizeof mapped), 0);
  Fd server(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_GE(server.get(), 0);
  const TcpEndpoint peer = PeerEnd(server.get());
  ASSERT_EQ(peer.address, "127.0.0.1");
  EXPECT_EQ(Owner(peer, LocalEnd(server.get())), EffectiveUserId());
  EXPECT_EQ(Owner(peer, {"", LocalEnd(server.get()).port}), EffectiveUserId());
}

TEST(TcpListenersTest, EveryListenerOnThePortWithItsUser) {
  if (!test::CanActAsOtherUser()) GTEST_SKIP() << "only root can act as another user";
  // The other user's first: its child would hold a copy of any socket
  // opened before it.
  std::optional<test::OtherUsersListener> other;
  Fd own;
  int port = 0;
  // The port is free on ::1; 127.0.0.1 of it may be taken: try another.
  for (int attempt = 0; attempt < 20 && port == 0; ++attempt) {
    other.reset();
    other.emplace("::1", 0);
    if (other->port() == 0) GTEST_SKIP() << "no IPv6 loopback address";
    Fd candidate(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(other->port()));
    if (::bind(candidate.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) continue;
    ASSERT_EQ(::listen(candidate.get(), 8), 0);
    own = std::move(candidate);
    port = other->port();
  }
  ASSERT_NE(port, 0);

  const auto listeners = TcpListenersOnPort(port);
  ASSERT_TRUE(listeners);
  ASSERT_EQ(listeners->size(), 2u);
  for (const TcpListener& listener : *listeners) {
    if (listener.address == "127.0.0.1") {
      EXPECT_EQ(listener.uid, EffectiveUserId());
    } else {
      EXPECT_EQ(listener.address, "::1");
      EXPECT_EQ(listener.uid, test::kOtherUserId);
    }
  }
  // An accepted connection is no listener, and a closed listener is none.
  Fd client(ConnectTo(own.get()));
  Fd server(::accept4(own.get(), nullptr, nullptr, SOCK_CLOEXEC));
  EXPECT_EQ(TcpListenersOnPort(port)->size(), 2u);
  own.Reset();
  const auto after = TcpListenersOnPort(port);
  ASSERT_EQ(after->size(), 1u);
  EXPECT_EQ(after->front().address, "::1");
}

// A listener is traced to the process that holds it, by its inode, and
// named by its program file; once closed, no process holds it.
TEST(TcpListenersTest, AListenerLeadsToTheProcessHoldingIt) {
  Fd listener(Listen(AF_INET));
  ASSERT_GE(listener.get(), 0);
  const auto listeners = TcpListenersOnPort(LocalEnd(listener.get()).port);
  ASSERT_TRUE(listeners);
  ASSERT_EQ(listeners->size(), 1u);
  const uint64_t inode = listeners->front().inode;
  EXPECT_NE(inode, 0u);
  EXPECT_EQ(ProcessHoldingSocket(inode), CurrentProcessId());
  EXPECT_EQ(ProcessImageName(CurrentProcessId()), "platform_test");
  EXPECT_EQ(ProcessImageName(0), "");
  listener.Reset();
  EXPECT_EQ(ProcessHoldingSocket(inode), std::nullopt);
}

TEST(TcpListenersTest, WhichListenerAConnectionMayReach) {
  const struct {
    const char* listener;
    const char* destination;
    bool serves;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1", true},   {"127.0.0.1", "127.0.0.2", false}, {"127.0.0.1", "::1", false},
      {"0.0.0.0", "127.0.0.5", true},     {"0.0.0.0", "::1", false},         {"::", "127.0.0.1", true},
      {"::", "::1", true},                {"::1", "::1", true},              {"::1", "127.0.0.1", false},
      {"::ffff:127.0.0.1", "127.0.0.1", true}, {"127.0.0.1", "::ffff:127.0.0.1", true},
      {"127.0.0.1", "localhost", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ListenerServes({c.listener, 0}, c.destination), c.serves) << c.listener << " for " << c.destination;
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, SocketOwnerTest,
                         ::testing::Values(Backend{"SockDiag", &TcpSocketOwnerBySockDiag},
                                           Backend{"ProcNet", &TcpSocketOwnerInProcNet}),
                         [](const ::testing::TestParamInfo<Backend>& info) { return info.param.name; });

}  // namespace
}  // namespace LURNA::platform
