#include "platform/loopback_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/thread_name.h"

namespace LURNA::platform {
namespace {

constexpr size_t kBufferSize = 16384;

// Bytes on their way from one side to the other.
struct Buffer {
  std::array<char, kBufferSize> bytes{};
  size_t begin = 0;
  size_t end = 0;

  [[nodiscard]] bool Empty() const { return begin == end; }
  [[nodiscard]] bool Full() const { return end == bytes.size(); }
};

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::optional<TcpEndpoint> Endpoint(int fd, bool peer) {
  sockaddr_in6 address{};
  socklen_t length = sizeof address;
  const int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length)
                      : ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  if (rc != 0 || address.sin6_family != AF_INET6) return std::nullopt;
  char text[INET6_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET6, &address.sin6_addr, text, sizeof text) == nullptr) return std::nullopt;
  return TcpEndpoint{text, ntohs(address.sin6_port)};
}

// Reads what fits into `buffer`; false when the side failed. Sets `ended`
// at the end of its stream.
bool Fill(int fd, Buffer& buffer, bool& ended) {
  if (buffer.Full() || ended) return true;
  const ssize_t n = ::recv(fd, buffer.bytes.data() + buffer.end, buffer.bytes.size() - buffer.end, MSG_DONTWAIT);
  if (n > 0) {
    buffer.end += static_cast<size_t>(n);
  } else if (n == 0) {
    ended = true;
  } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    return false;
  }
  return true;
}

// Writes what `buffer` holds; false when the side failed.
bool Drain(int fd, Buffer& buffer) {
  if (buffer.Empty()) return true;
  const ssize_t n = ::send(fd, buffer.bytes.data() + buffer.begin, buffer.end - buffer.begin, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (n > 0) {
    buffer.begin += static_cast<size_t>(n);
    if (buffer.Empty()) buffer.begin = buffer.end = 0;
  } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    return false;
  }
  return true;
}

}  // namespace

struct LoopbackRelay::Pair {
  int client = -1;
  int upstream = -1;
  bool connecting = true;
  Buffer to_upstream;
  Buffer to_client;
  bool client_ended = false;    // the client sent the end of its stream
  bool upstream_ended = false;  // so did the server
  bool upstream_shut = false;   // the client's end was passed on
  bool client_shut = false;     // the server's end was passed on

  Pair() = default;
  Pair(const Pair&) = delete;
  Pair& operator=(const Pair&) = delete;
  ~Pair() {
    CloseFd(client);
    CloseFd(upstream);
  }
  // What each side waits for; 0 when it waits for nothing.
  [[nodiscard]] short ClientEvents() const {
    if (connecting) return 0;
    return static_cast<short>((!client_ended && !to_upstream.Full() ? POLLIN : 0) | (!to_client.Empty() ? POLLOUT : 0));
  }
  [[nodiscard]] short UpstreamEvents() const {
    if (connecting) return POLLOUT;
    return static_cast<short>((!upstream_ended && !to_client.Full() ? POLLIN : 0) |
                              (!to_upstream.Empty() ? POLLOUT : 0));
  }
};

LoopbackRelay::LoopbackRelay(int port, AcceptFilter::Admit admit) : port_(port), admit_(std::move(admit)) {}

LoopbackRelay::~LoopbackRelay() { Stop(); }

LoopbackRelay::StartResult LoopbackRelay::Start(std::string& error) {
  if (listener_ >= 0) return StartResult::kListening;
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno == EAFNOSUPPORT ? StartResult::kNoIpv6 : StartResult::kFailed;
  const int one = 1;
  ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  address.sin6_port = htons(static_cast<uint16_t>(port_));
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    const int bind_error = errno;
    ::close(fd);
    if (bind_error == EADDRNOTAVAIL || bind_error == EAFNOSUPPORT) return StartResult::kNoIpv6;
    error = "cannot bind to [::1]:" + std::to_string(port_) + ": " + std::to_string(bind_error) + " (" +
            std::strerror(bind_error) + ")";
    return StartResult::kFailed;
  }
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd_ < 0) {
    error = std::string("cannot make an eventfd: ") + std::strerror(errno);
    ::close(fd);
    return StartResult::kFailed;
  }
  listener_ = fd;
  thread_ = std::thread([this] { Run(); });
  return StartResult::kListening;
}

void LoopbackRelay::Stop() {
  if (listener_ < 0) return;
  const uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
  thread_.join();
  pairs_.clear();
  CloseFd(listener_);
  CloseFd(wake_fd_);
}

void LoopbackRelay::Run() {
  SetCurrentThreadName("loopback relay");
  std::vector<pollfd> entries;
  for (;;) {
    entries.clear();
    entries.push_back({wake_fd_, POLLIN, 0});
    entries.push_back({listener_, POLLIN, 0});
    // A side that waits for nothing is left out: a closed socket would
    // report its hang-up again and again.
    for (const auto& pair : pairs_) {
      const short client_events = pair->ClientEvents();
      const short upstream_events = pair->UpstreamEvents();
      entries.push_back({client_events != 0 ? pair->client : -1, client_events, 0});
      entries.push_back({upstream_events != 0 ? pair->upstream : -1, upstream_events, 0});
    }
    if (::poll(entries.data(), entries.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (entries[0].revents != 0) return;
    size_t at = 2;
    for (auto it = pairs_.begin(); it != pairs_.end(); at += 2) {
      if (Pump(**it, entries[at].revents, entries[at + 1].revents)) {
        ++it;
      } else {
        it = pairs_.erase(it);
      }
    }
    if (entries[1].revents != 0) AcceptAll();
  }
}

void LoopbackRelay::AcceptAll() {
  for (;;) {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (client < 0) return;  // none left (or a transient error: poll tells again)
    const auto peer = Endpoint(client, true);
    const auto local = Endpoint(client, false);
    bool admitted = false;
    try {
      admitted = peer && local && pairs_.size() < kMaxConnections && admit_(*peer, *local);
    } catch (...) {
      admitted = false;
    }
    if (!admitted) {
      ResetConnection(client);
      continue;
    }
    auto pair = std::make_unique<Pair>();
    pair->client = client;
    pair->upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(static_cast<uint16_t>(port_));
    if (pair->upstream < 0 ||
        (::connect(pair->upstream, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0 &&
         errno != EINPROGRESS)) {
      ResetConnection(pair->client);
      pair->client = -1;
      continue;
    }
    pairs_.push_back(std::move(pair));
  }
}

bool LoopbackRelay::Pump(Pair& pair, short client_events, short upstream_events) {
  if (pair.connecting) {
    if (upstream_events == 0) return true;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(pair.upstream, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return false;
    pair.connecting = false;
  }
  if (client_events != 0 && !Fill(pair.client, pair.to_upstream, pair.client_ended)) return false;
  if (upstream_events != 0 && !Fill(pair.upstream, pair.to_client, pair.upstream_ended)) return false;
  if (!Drain(pair.upstream, pair.to_upstream) || !Drain(pair.client, pair.to_client)) return false;
  // An end of stream is passed on once what came before it is.
  if (pair.client_ended && pair.to_upstream.Empty() && !pair.upstream_shut) {
    ::shutdown(pair.upstream, SHUT_WR);
    pair.upstream_shut = true;
  }
  if (pair.upstream_ended && pair.to_client.Empty() && !pair.client_shut) {
    ::shutdown(pair.client, SHUT_WR);
    pair.client_shut = true;
  }
  // A side that failed or hung up with nothing more to give ends the pair.
  if (((client_events | upstream_events) & POLLERR) != 0) return false;
  return !(pair.upstream_shut && pair.client_shut);
}

}  // namespace LURNA::platform
