/*
 * Forks a child that drops to the other user and serves fixed HTTP answers on loopback. The
 * constructor builds the answers and connection buffers first, then forks; the child binds its
 * listeners, sends the port back through a pipe and stays in one poll loop. The parent waits on
 * that pipe, so the port is known, or known to have failed, when construction ends. The destructor
 * kills and reaps the child.
 */
#include "support/other_user_pages.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "support/other_user.h"

namespace LURNA::test {
namespace {

// Sizes both the slots made before the fork and the poll array in Serve. A connection that finds
// no free slot is closed without an answer.
constexpr size_t kMaxConnections = 32;
constexpr size_t kHeadLimit = 8192;

// Everything below runs in the forked child: system calls only, no
// allocation, no locks.

int Listen(int family, int port) {
  // The listener is non-blocking so that accept4 cannot stall the loop when a client has gone
  // between poll and accept.
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (family == AF_INET) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    v4.sin_port = htons(static_cast<uint16_t>(port));
    length = sizeof v4;
  } else {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_loopback;
    v6.sin6_port = htons(static_cast<uint16_t>(port));
    length = sizeof v6;
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&storage), length) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Asks the kernel for the bound port, which is how a request for port 0 becomes a number; 0 on
// failure.
int PortOf(int fd) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return 0;
  return ntohs(storage.ss_family == AF_INET ? reinterpret_cast<sockaddr_in&>(storage).sin_port
                                            : reinterpret_cast<sockaddr_in6&>(storage).sin6_port);
}

// Repeats send until all is taken: if 60 of 100 bytes go out, the next round starts at byte 60
// with 40 left. MSG_NOSIGNAL turns a vanished client into an error return instead of a SIGPIPE
// that would end the child.
void WriteAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      pollfd entry{fd, POLLOUT, 0};
      ::poll(&entry, 1, 1000);
      continue;
    }
    if (n <= 0) return;
    data += n;
    length -= static_cast<size_t>(n);
  }
}

struct Page {
  std::string path;     // as it stands in the request line
  std::string answer;   // the whole HTTP answer
};

// A slot is free while fd is -1. The head is not null-terminated; only its first `used` bytes
// count.
struct Connection {
  int fd = -1;
  size_t used = 0;
  char head[kHeadLimit];
};

// The answer to the request in `head` (complete); true when it was a page.
bool Answer(int fd, const char* head, size_t length, const std::vector<Page>& pages, const std::string& not_found) {
  for (const Page& page : pages) {
    // For path "/a" this is 4 + 2 + 1 = 7, so byte 6 must be the space and a request for "/ab"
    // does not match. The length test comes first to keep the comparisons within the bytes
    // received.
    const size_t line = 4 + page.path.size() + 1;  // "GET " path " "
    if (length >= line && std::memcmp(head, "GET ", 4) == 0 &&
        std::memcmp(head + 4, page.path.data(), page.path.size()) == 0 && head[line - 1] == ' ') {
      WriteAll(fd, page.answer.data(), page.answer.size());
      return true;
    }
  }
  WriteAll(fd, not_found.data(), not_found.size());
  return false;
}

// Leaves only through _exit, so the exit handlers copied from the test program do not run in the
// child. The comparison of getppid with `parent` catches a parent that died before the death
// signal was set.
[[noreturn]] void Serve(pid_t parent, int report_fd, const OtherUsersPageServer::Options& options,
                        const std::vector<Page>& pages, const std::string& not_found,
                        std::vector<Connection>& connections) {
  int port = 0;
  int listeners[2] = {-1, -1};
  // It goes with the test that started it (the setting is cleared by a
  // change of user, so it is made after the drop).
  if (DropToOtherUser() && ::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && ::getppid() == parent) {
    // One free port on both addresses: the first one's may be taken on the
    // other.
    for (int attempt = 0; attempt < 20 && port == 0; ++attempt) {
      // With port 0, the first listener gets a free port, say 40000, and the second must then bind
      // 40000 too. If it is taken, both are closed and the next attempt starts from 0 again.
      int wanted = options.port;
      bool ok = true;
      for (int i = 0; i < 2 && ok; ++i) {
        const bool wanted_here = i == 0 ? options.on_ipv4 : options.on_ipv6;
        if (!wanted_here) continue;
        listeners[i] = Listen(i == 0 ? AF_INET : AF_INET6, wanted);
        ok = listeners[i] >= 0;
        if (ok && wanted == 0) wanted = PortOf(listeners[i]);
      }
      if (ok) {
        port = wanted;
      } else {
        for (int& fd : listeners) {
          if (fd >= 0) ::close(fd);
          fd = -1;
        }
        // A port the caller fixed gets one attempt only.
        if (options.port != 0) break;
      }
    }
  }
  (void)!::write(report_fd, &port, sizeof port);
  ::close(report_fd);
  if (port == 0) ::_exit(2);

  // Entries 0 and 1 are the listeners and entry 2 + i is connection i. Poll ignores negative
  // descriptors and reports no events for them, so closed listeners and free slots keep their
  // places.
  pollfd entries[2 + kMaxConnections];
  for (;;) {
    nfds_t count = 0;
    for (const int listener : listeners) entries[count++] = pollfd{listener, POLLIN, 0};
    for (const Connection& connection : connections) entries[count++] = pollfd{connection.fd, POLLIN, 0};
    if (::poll(entries, count, -1) < 0 && errno != EINTR) ::_exit(3);
    for (int i = 0; i < 2; ++i) {
      if (listeners[i] < 0 || entries[i].revents == 0) continue;
      const int fd = ::accept4(listeners[i], nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      Connection* slot = nullptr;
      for (Connection& connection : connections) {
        if (connection.fd < 0) slot = &connection;
      }
      if (slot == nullptr) {
        ::close(fd);
        continue;
      }
      // The slot's poll entry was built while it was free and has no events, so its first read
      // waits for the next round.
      slot->fd = fd;
      slot->used = 0;
    }
    for (size_t i = 0; i < connections.size(); ++i) {
      Connection& connection = connections[i];
      if (connection.fd < 0 || entries[2 + i].revents == 0) continue;
      const ssize_t n = ::recv(connection.fd, connection.head + connection.used, kHeadLimit - connection.used, 0);
      if (n > 0) connection.used += static_cast<size_t>(n);
      const bool complete = connection.used >= 4 &&
                            ::memmem(connection.head, connection.used, "\r\n\r\n", 4) != nullptr;
      // Waits for more only while the head is unfinished and has room. End of input, an error or a
      // full buffer without a blank line closes the connection unanswered.
      if (n > 0 && !complete && connection.used < kHeadLimit) continue;
      if (complete && Answer(connection.fd, connection.head, connection.used, pages, not_found) &&
          options.leave_after_first_page) {
        // A 404 does not get here. Connections already accepted are still served after the
        // listeners close.
        for (int& listener : listeners) {
          if (listener >= 0) ::close(listener);
          listener = -1;
        }
      }
      ::shutdown(connection.fd, SHUT_WR);
      ::close(connection.fd);
      connection.fd = -1;
    }
  }
}

}  // namespace

OtherUsersPageServer::OtherUsersPageServer(const std::map<std::string, std::string>& pages, const Options& options) {
  // Prepared before the fork: the child must not allocate.
  std::vector<Page> prepared;
  for (const auto& [path, body] : pages) {
    prepared.push_back({path, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                  std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body});
  }
  const std::string not_found = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  std::vector<Connection> connections(kMaxConnections);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return;
  // Taken before the fork, so the child has a value to compare its parent with.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    Serve(parent, report[1], options, prepared, not_found, connections);
  }
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return;
  }
  pid_ = pid;
  int port = 0;
  ssize_t n;
  // Blocks until the child reports or ends. The parent's own write end has to be closed by now, or
  // a child that died early would never show as end of file.
  do {
    n = ::read(report[0], &port, sizeof port);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == sizeof port) port_ = port;
}

OtherUsersPageServer::~OtherUsersPageServer() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  // Reaps the child, so that none is left as a zombie; a signal only restarts the wait.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace LURNA::test
