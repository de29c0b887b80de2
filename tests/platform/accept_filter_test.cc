// The accept filter as this program (which links it) sees it: accept()
// and accept4() hand each connection on a registered local end to that
// filter's admit function, reset refused ones before a byte is read, and
// otherwise behave as the system's, errno included.
#include "platform/accept_filter.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <stdexcept>
#include <string>

#include "support/scoped_fd.h"

namespace LURNA::platform {
namespace {

constexpr int kUntouchedErrno = 4242;

using Fd = test::ScopedFd;

int ListenOnLoopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

// A client that connected and, when `request`, sent a request; its own port.
int ConnectAndSend(int port, int& client_port, bool request = true) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  client_port = ntohs(address.sin_port);
  if (request) (void)!::send(fd, "GET / HTTP/1.1\r\n\r\n", 18, MSG_NOSIGNAL);
  return fd;
}

// What the client reads first: the errno of a failed read, or 0 with the
// bytes read.
struct FirstRead {
  int error = 0;
  std::string bytes;
};
FirstRead ReadFirst(int fd) {
  pollfd entry{fd, POLLIN, 0};
  if (::poll(&entry, 1, 5000) != 1) return {ETIMEDOUT, ""};
  char buffer[64];
  const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
  if (n < 0) return {errno, ""};
  return {0, std::string(buffer, static_cast<size_t>(n))};
}

int AcceptBy(bool use_accept4, int listener, int flags) {
  if (use_accept4) return ::accept4(listener, nullptr, nullptr, flags);
  return ::accept(listener, nullptr, nullptr);
}

TEST(AcceptFilterTest, ThisProgramsAcceptIsTheFilters) {
  std::string why;
  EXPECT_TRUE(AcceptFilter::InForce(why)) << why;
}

TEST(AcceptFilterTest, ConnectionsOnARegisteredPortGoToItsFilter) {
  enum class Filter { kRefuses, kAdmits, kThrows, kOnAnotherPort, kOnEveryAddress, kNone };
  const struct {
    const char* name;
    Filter filter;
    bool handed_over;  // the caller gets the connection
    bool asked;        // the admit function ran
    bool sends = true;  // the client sends a request before it is accepted
  } cases[] = {
      {"refused", Filter::kRefuses, false, true},
      // Closing a socket with unread bytes resets it anyway; one without
      // any shows whether the refusal resets or merely closes.
      {"refused before the client sent anything", Filter::kRefuses, false, true, false},
      {"admitted", Filter::kAdmits, true, true},
      {"admit throws", Filter::kThrows, false, true},
      {"a filter of another port", Filter::kOnAnotherPort, true, false},
      {"a filter of every address of the port", Filter::kOnEveryAddress, false, true},
      {"no filter", Filter::kNone, true, false},
  };
  for (const bool use_accept4 : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(use_accept4 ? "accept4, " : "accept, ") + c.name);
      int port = 0;
      Fd listener(ListenOnLoopback(port));
      ASSERT_GE(listener.get(), 0);
      std::atomic<int> asked{0};
      std::optional<TcpEndpoint> seen_peer;
      std::optional<TcpEndpoint> seen_local;
      const auto admit = [&](const TcpEndpoint& peer, const TcpEndpoint& local) {
        ++asked;
        seen_peer = peer;
        seen_local = local;
        if (c.filter == Filter::kThrows) throw std::runtime_error("broken");
        return c.filter == Filter::kAdmits;
      };
      std::optional<AcceptFilter> filter;
      switch (c.filter) {
        case Filter::kNone:
          break;
        case Filter::kOnAnotherPort:
          filter.emplace(TcpEndpoint{"127.0.0.1", port == 65535 ? 1 : port + 1}, admit);
          break;
        case Filter::kOnEveryAddress:
          filter.emplace(TcpEndpoint{"", port}, admit);
          break;
        default:
          filter.emplace(TcpEndpoint{"127.0.0.1", port}, admit);
      }
      int client_port = 0;
      Fd client(ConnectAndSend(port, client_port, c.sends));
      ASSERT_GE(client.get(), 0);

      errno = kUntouchedErrno;
      Fd accepted(AcceptBy(use_accept4, listener.get(), SOCK_NONBLOCK | SOCK_CLOEXEC));
      const int error = errno;
      EXPECT_EQ(asked.load(), c.asked ? 1 : 0);
      if (c.asked) {
        ASSERT_TRUE(seen_peer && seen_local);
        EXPECT_EQ(seen_peer->address, "127.0.0.1");
        EXPECT_EQ(seen_peer->port, client_port);
        EXPECT_EQ(seen_local->address, "127.0.0.1");
        EXPECT_EQ(seen_local->port, port);
      }
      if (c.handed_over) {
        ASSERT_GE(accepted.get(), 0);
        EXPECT_EQ(error, kUntouchedErrno);  // a call that worked leaves errno alone
        if (use_accept4) {
          EXPECT_NE(::fcntl(accepted.get(), F_GETFL) & O_NONBLOCK, 0);
          EXPECT_NE(::fcntl(accepted.get(), F_GETFD) & FD_CLOEXEC, 0);
        }
        ASSERT_EQ(::send(accepted.get(), "ok", 2, MSG_NOSIGNAL), 2);
        const FirstRead read = ReadFirst(client.get());
        EXPECT_EQ(read.error, 0);
        EXPECT_EQ(read.bytes, "ok");
      } else {
        EXPECT_EQ(accepted.get(), -1);
        EXPECT_EQ(error, ECONNABORTED);
        // Reset before a byte was written, with the request unread.
        const FirstRead read = ReadFirst(client.get());
        EXPECT_EQ(read.error, ECONNRESET) << "read '" << read.bytes << "'";
      }
    }
  }
}

TEST(AcceptFilterTest, TheSystemsErrorsAndAFilterGoneLeaveAcceptAsItWas) {
  int port = 0;
  Fd listener(ListenOnLoopback(port));
  ASSERT_GE(listener.get(), 0);
  std::optional<AcceptFilter> filter;
  filter.emplace(TcpEndpoint{"127.0.0.1", port}, [](const TcpEndpoint&, const TcpEndpoint&) { return false; });

  // Nothing waiting on a non-blocking listener, and no socket at all.
  ASSERT_EQ(::fcntl(listener.get(), F_SETFL, O_NONBLOCK), 0);
  errno = 0;
  EXPECT_EQ(::accept(listener.get(), nullptr, nullptr), -1);
  EXPECT_EQ(errno, EAGAIN);
  errno = 0;
  EXPECT_EQ(::accept4(-1, nullptr, nullptr, 0), -1);
  EXPECT_EQ(errno, EBADF);

  // The address the caller asked for is filled in.
  filter.reset();
  int client_port = 0;
  Fd client(ConnectAndSend(port, client_port));
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  pollfd entry{listener.get(), POLLIN, 0};
  ASSERT_EQ(::poll(&entry, 1, 5000), 1);
  Fd accepted(::accept(listener.get(), reinterpret_cast<sockaddr*>(&peer), &length));
  ASSERT_GE(accepted.get(), 0);
  EXPECT_EQ(length, sizeof peer);
  EXPECT_EQ(ntohs(peer.sin_port), client_port);
}

}  // namespace
}  // namespace LURNA::platform
