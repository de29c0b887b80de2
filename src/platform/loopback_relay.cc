#include "platform/loopback_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/system_limits.h"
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

std::optional<TcpEndpoint> Ipv6Endpoint(const sockaddr_in6& address) {
  if (address.sin6_family != AF_INET6) return std::nullopt;
  char text[INET6_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET6, &address.sin6_addr, text, sizeof text) == nullptr) return std::nullopt;
  return TcpEndpoint{text, ntohs(address.sin6_port)};
}

// Reads what fits into `buffer`; false when the side failed. Sets `ended`
// at the end of its stream and `moved` when anything came.
bool Fill(int fd, Buffer& buffer, bool& ended, bool& moved) {
  if (buffer.Full() || ended) return true;
  const ssize_t n = ::recv(fd, buffer.bytes.data() + buffer.end, buffer.bytes.size() - buffer.end, MSG_DONTWAIT);
  if (n > 0) {
    buffer.end += static_cast<size_t>(n);
    moved = true;
  } else if (n == 0) {
    ended = true;
    moved = true;
  } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    return false;
  }
  return true;
}

// Writes what `buffer` holds; false when the side failed. Sets `moved`
// when anything went.
bool Drain(int fd, Buffer& buffer, bool& moved) {
  if (buffer.Empty()) return true;
  const ssize_t n = ::send(fd, buffer.bytes.data() + buffer.begin, buffer.end - buffer.begin, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (n > 0) {
    buffer.begin += static_cast<size_t>(n);
    if (buffer.Empty()) buffer.begin = buffer.end = 0;
    moved = true;
  } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    return false;
  }
  return true;
}

// Errors of accept that say the process or the system has no descriptor
// (or memory) for the connection now; it stays queued until one is free.
bool IsOutOfDescriptors(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// Milliseconds from `now` until `deadline`, rounded up, for poll().
int PollTimeout(std::chrono::steady_clock::time_point now, std::chrono::steady_clock::time_point deadline) {
  if (deadline <= now) return 0;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
  return left > 60000 ? 60000 : static_cast<int>(left);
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
  Clock::time_point last_progress;  // when a byte or an end last moved

  explicit Pair(Clock::time_point now) : last_progress(now) {}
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
  // While the server works on a request (it has all the client sent and
  // has not answered in full), the server's own time-outs bound the wait;
  // otherwise the pair waits for its client (or for the connection to the
  // server), and no longer than the idle bound.
  [[nodiscard]] bool WaitsForServer() const { return !connecting && to_client.Empty() && !upstream_ended; }
};

LoopbackRelay::LoopbackRelay(int port, AcceptFilter::Admit admit, std::chrono::milliseconds idle_bound)
    : port_(port), admit_(std::move(admit)), idle_bound_(idle_bound) {}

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
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, LargestListenBacklog()) != 0) {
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
  resetter_ = std::make_unique<ConnectionResetter>();
  // Each pair takes two descriptors: half of what is free is left to the
  // rest of the process.
  max_connections_ = std::min(kMaxConnections, FreeDescriptors() / 4);
  accept_paused_until_ = {};
  thread_ = std::thread([this] { Run(); });
  return StartResult::kListening;
}

void LoopbackRelay::Stop() {
  if (listener_ < 0) return;
  const uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
  thread_.join();
  pairs_.clear();
  resetter_.reset();
  CloseFd(listener_);
  CloseFd(wake_fd_);
  max_connections_ = 0;
}

void LoopbackRelay::Run() {
  SetCurrentThreadName("loopback relay");
  std::vector<pollfd> entries;
  for (;;) {
    auto now = Clock::now();
    const bool accepting = now >= accept_paused_until_;
    auto next_deadline = accepting ? Clock::time_point::max() : accept_paused_until_;
    entries.clear();
    entries.push_back({wake_fd_, POLLIN, 0});
    entries.push_back({accepting ? listener_ : -1, POLLIN, 0});
    // A side that waits for nothing is left out: a closed socket would
    // report its hang-up again and again.
    for (const auto& pair : pairs_) {
      const short client_events = pair->ClientEvents();
      const short upstream_events = pair->UpstreamEvents();
      entries.push_back({client_events != 0 ? pair->client : -1, client_events, 0});
      entries.push_back({upstream_events != 0 ? pair->upstream : -1, upstream_events, 0});
      if (!pair->WaitsForServer()) next_deadline = std::min(next_deadline, pair->last_progress + idle_bound_);
    }
    const int timeout = next_deadline == Clock::time_point::max() ? -1 : PollTimeout(now, next_deadline);
    if (::poll(entries.data(), entries.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (entries[0].revents != 0) return;
    now = Clock::now();
    size_t at = 2;
    for (auto it = pairs_.begin(); it != pairs_.end(); at += 2) {
      Pair& pair = **it;
      bool keep = Pump(pair, entries[at].revents, entries[at + 1].revents, now);
      if (keep && !pair.WaitsForServer() && now - pair.last_progress >= idle_bound_) {
        // A client that does not read, or does not go: it is cut off.
        ResetConnection(pair.client);
        pair.client = -1;
        keep = false;
      }
      it = keep ? std::next(it) : pairs_.erase(it);
    }
    if (entries[1].revents != 0) AcceptBatch(now);
  }
}

void LoopbackRelay::AcceptBatch(Clock::time_point now) {
  for (size_t accepted = 0; accepted < kAcceptBatch; ++accepted) {
    sockaddr_in6 peer_address{};
    socklen_t peer_length = sizeof peer_address;
    const int client = SystemAccept(listener_, reinterpret_cast<sockaddr*>(&peer_address), &peer_length,
                                    SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (client < 0) {
      // Without a free descriptor the connection stays queued, and poll
      // would report it again at once: wait for one to be closed.
      if (IsOutOfDescriptors(errno)) accept_paused_until_ = now + kAcceptPause;
      return;  // none left (or a transient error: poll tells again)
    }
    const auto peer = Ipv6Endpoint(peer_address);
    const TcpEndpoint local{"::1", port_};
    bool admitted = false;
    try {
      admitted = peer && pairs_.size() < max_connections_ && admit_(*peer, local);
    } catch (...) {
      admitted = false;
    }
    if (!admitted) {
      resetter_->Reset(client);
      continue;
    }
    auto pair = std::make_unique<Pair>(now);
    pair->client = client;
    pair->upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (pair->upstream < 0 && IsOutOfDescriptors(errno)) accept_paused_until_ = now + kAcceptPause;
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(static_cast<uint16_t>(port_));
    if (pair->upstream < 0 ||
        (::connect(pair->upstream, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0 &&
         errno != EINPROGRESS)) {
      ResetConnection(pair->client);
      pair->client = -1;
      if (accept_paused_until_ > now) return;
      continue;
    }
    pairs_.push_back(std::move(pair));
  }
}

bool LoopbackRelay::Pump(Pair& pair, short client_events, short upstream_events, Clock::time_point now) {
  bool moved = false;
  if (pair.connecting) {
    if (upstream_events == 0) return true;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(pair.upstream, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return false;
    pair.connecting = false;
    moved = true;
  }
  if (client_events != 0 && !Fill(pair.client, pair.to_upstream, pair.client_ended, moved)) return false;
  if (upstream_events != 0 && !Fill(pair.upstream, pair.to_client, pair.upstream_ended, moved)) return false;
  if (!Drain(pair.upstream, pair.to_upstream, moved) || !Drain(pair.client, pair.to_client, moved)) return false;
  if (moved) pair.last_progress = now;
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
