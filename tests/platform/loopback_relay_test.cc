// The [::1] relay with real sockets: what passes through it, when it ends
// a connection, how many it holds, and how it behaves without a free
// descriptor (in a process of its own, whose CPU time is measured).
#include "platform/loopback_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.h"
#include "platform/system_limits.h"
#include "support/scoped_fd.h"
#include "support/temp_dir.h"

namespace LURNA::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kTimeout = 10s;

using Fd = test::ScopedFd;

int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

bool SendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// What a side read until the end of its stream (or a failure, or the time).
struct Received {
  std::string bytes;
  bool ended = false;  // the other side's end of stream came
  int error = 0;       // the errno of a failed read
};

Received ReadUntilEnd(int fd, std::chrono::milliseconds timeout = kTimeout) {
  Received received;
  const auto deadline = Clock::now() + timeout;
  char buffer[16384];
  for (;;) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, MillisecondsLeft(deadline)) != 1) return received;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0) {
      received.error = errno;
      return received;
    }
    if (n == 0) {
      received.ended = true;
      return received;
    }
    received.bytes.append(buffer, static_cast<size_t>(n));
  }
}

// Reads exactly `count` bytes; fewer when the stream ends or fails first.
std::string ReadExactly(int fd, size_t count) {
  std::string bytes;
  const auto deadline = Clock::now() + kTimeout;
  char buffer[16384];
  while (bytes.size() < count) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, MillisecondsLeft(deadline)) != 1) break;
    const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, count - bytes.size()), 0);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return bytes;
}

// Waits until the connection is reset (or closed both ways); false when it
// is not within `timeout`.
bool WaitForTheEnd(int fd, std::chrono::milliseconds timeout) {
  pollfd entry{fd, 0, 0};  // only POLLERR and POLLHUP
  return ::poll(&entry, 1, static_cast<int>(timeout.count())) == 1;
}

// A client of [::1]:`port`, connected; -1 when it could not connect.
int ConnectToIpv6(int port) {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  address.sin6_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The server the relay passes connections to: listens on 127.0.0.1 and
// runs `serve` for each connection on a thread of its own.
class Upstream {
 public:
  using Serve = std::function<void(int fd)>;

  explicit Upstream(Serve serve) : serve_(std::move(serve)), wake_(::eventfd(0, EFD_CLOEXEC)) {
    listener_ = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.get(), 4096) != 0 ||
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    accepting_ = std::thread([this] { Accept(); });
  }
  ~Upstream() {
    const uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
    if (accepting_.joinable()) accepting_.join();
    std::lock_guard lock(mutex_);
    for (auto& server : servers_) server.join();
  }
  Upstream(const Upstream&) = delete;
  Upstream& operator=(const Upstream&) = delete;

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] int accepted() const { return accepted_.load(); }

 private:
  void Accept() {
    for (;;) {
      pollfd entries[2] = {{wake_.get(), POLLIN, 0}, {listener_.get(), POLLIN, 0}};
      if (::poll(entries, 2, -1) < 0 || entries[0].revents != 0) return;
      const int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++accepted_;
      std::lock_guard lock(mutex_);
      servers_.emplace_back([this, fd] {
        Fd connection(fd);
        serve_(connection.get());
      });
    }
  }

  const Serve serve_;
  Fd wake_;
  Fd listener_;
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::thread accepting_;
  std::mutex mutex_;
  std::vector<std::thread> servers_;  // guarded by mutex_
};

// Reads an HTTP head and its body (by Content-Length) from `fd`.
std::string ReadRequestBody(int fd) {
  std::string request;
  char buffer[16384];
  size_t body_start = std::string::npos;
  size_t length = 0;
  while (body_start == std::string::npos || request.size() < body_start + length) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    request.append(buffer, static_cast<size_t>(n));
    if (body_start == std::string::npos && request.find("\r\n\r\n") != std::string::npos) {
      body_start = request.find("\r\n\r\n") + 4;
      const size_t field = request.find("Content-Length: ");
      if (field != std::string::npos) length = std::stoul(request.substr(field + 16));
    }
  }
  return body_start == std::string::npos ? "" : request.substr(body_start);
}

bool HasIpv6Loopback() {
  Fd fd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  return ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

const AcceptFilter::Admit kAdmitAll = [](const TcpEndpoint&, const TcpEndpoint&) { return true; };

class LoopbackRelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback address";
  }

  // An upstream and a relay of its port; the port's [::1] may be taken by
  // another program: then another port is tried.
  void Start(Upstream::Serve serve, AcceptFilter::Admit admit = kAdmitAll, std::chrono::milliseconds idle = 10s) {
    for (int attempt = 0; attempt < 10; ++attempt) {
      relay_.reset();
      upstream_ = std::make_unique<Upstream>(serve);
      ASSERT_NE(upstream_->port(), 0);
      relay_ = std::make_unique<LoopbackRelay>(upstream_->port(), admit, idle);
      std::string error;
      if (relay_->Start(error) == LoopbackRelay::StartResult::kListening) return;
    }
    FAIL() << "no port whose [::1] is free";
  }
  [[nodiscard]] int port() const { return upstream_->port(); }

  std::unique_ptr<Upstream> upstream_;
  std::unique_ptr<LoopbackRelay> relay_;  // stopped before the upstream goes
};

TEST_F(LoopbackRelayTest, ABodyOf64KiBGoesThroughAndItsAnswerComesBack) {
  Start([](int fd) {
    const std::string body = ReadRequestBody(fd);
    (void)SendAll(fd, "HTTP/1.1 200 OK\r\n\r\n" + body);
  });
  std::string body(64 * 1024, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 23);
  Fd client(ConnectToIpv6(port()));
  ASSERT_GE(client.get(), 0);
  ASSERT_TRUE(SendAll(client.get(), "POST /lurna/lusync/setSettings HTTP/1.1\r\nHost: localhost\r\nContent-Length: " +
                                        std::to_string(body.size()) + "\r\n\r\n" + body));
  const Received answer = ReadUntilEnd(client.get());
  EXPECT_TRUE(answer.ended);
  EXPECT_EQ(answer.bytes.size(), body.size() + 19);
  EXPECT_TRUE(answer.bytes == "HTTP/1.1 200 OK\r\n\r\n" + body);
}

TEST_F(LoopbackRelayTest, EachSidesEndPassesWhileTheOtherGoesOn) {
  std::promise<Received> client_ended_first;
  std::promise<Received> server_ended_first;
  Start([&](int fd) {
    std::string first(1, '\0');
    if (::recv(fd, first.data(), 1, 0) != 1) return;
    if (first == "c") {
      // The client ends its side first: everything it sent, then the end,
      // reaches the server, whose answer still goes back.
      Received rest = ReadUntilEnd(fd);
      (void)SendAll(fd, "answer after " + rest.bytes);
      client_ended_first.set_value(rest);
    } else {
      // The server ends its side first and reads on.
      (void)SendAll(fd, "early answer");
      ::shutdown(fd, SHUT_WR);
      server_ended_first.set_value(ReadUntilEnd(fd));
    }
  });

  {
    SCOPED_TRACE("the client ends first");
    Fd client(ConnectToIpv6(port()));
    ASSERT_TRUE(SendAll(client.get(), "c-request"));
    ASSERT_EQ(::shutdown(client.get(), SHUT_WR), 0);
    const Received answer = ReadUntilEnd(client.get());
    EXPECT_EQ(answer.bytes, "answer after -request");
    EXPECT_TRUE(answer.ended);
    const Received at_server = client_ended_first.get_future().get();
    EXPECT_EQ(at_server.bytes, "-request");
    EXPECT_TRUE(at_server.ended);
  }
  {
    SCOPED_TRACE("the server ends first");
    Fd client(ConnectToIpv6(port()));
    ASSERT_TRUE(SendAll(client.get(), "s"));
    const Received answer = ReadUntilEnd(client.get());
    EXPECT_EQ(answer.bytes, "early answer");
    EXPECT_TRUE(answer.ended);
    ASSERT_TRUE(SendAll(client.get(), "more from the client"));
    client.Reset();
    const Received at_server = server_ended_first.get_future().get();
    EXPECT_EQ(at_server.bytes, "more from the client");
    EXPECT_TRUE(at_server.ended);
  }
}

// The relay gives a client that stalls what the server gives one of its
// own: the idle bound, counted while it waits for the client; a server
// that takes its time is waited for.
TEST_F(LoopbackRelayTest, AClientThatStallsIsCutOffAfterTheIdleBound) {
  constexpr auto kIdle = 200ms;
  std::atomic<bool> writes_failed{false};
  Start(
      [&](int fd) {
        char kind = 0;
        if (::recv(fd, &kind, 1, 0) != 1) return;
        if (kind == 'r') {
          // An answer the client never reads, sent until the relay's cut
          // makes a write fail: no fixed size outgrows every buffer on the
          // way, since the kernel grows them while the relay reads.
          const timeval bound{5, 0};
          ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
          const std::string block(65536, 'x');
          for (const auto deadline = Clock::now() + 30s; Clock::now() < deadline;) {
            if (!SendAll(fd, block)) {
              // A write that only timed out means the relay holds the pair.
              writes_failed = errno == EPIPE || errno == ECONNRESET;
              return;
            }
          }
        } else if (kind == 'l') {
          std::this_thread::sleep_for(3 * kIdle);  // the server works
          (void)SendAll(fd, "late answer");
        } else {
          (void)SendAll(fd, "bye");  // and the server's end
        }
      },
      kAdmitAll, kIdle);

  {
    SCOPED_TRACE("a client that does not read its answer");
    Fd client(ConnectToIpv6(port()));
    ASSERT_TRUE(SendAll(client.get(), "r"));
    EXPECT_TRUE(WaitForTheEnd(client.get(), 5s)) << "the relay kept the connection";
    for (auto deadline = Clock::now() + 10s; !writes_failed && Clock::now() < deadline;) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(writes_failed) << "the server's side was not closed";
  }
  {
    SCOPED_TRACE("a server that answers after three idle bounds");
    Fd client(ConnectToIpv6(port()));
    ASSERT_TRUE(SendAll(client.get(), "l"));
    const Received answer = ReadUntilEnd(client.get());
    EXPECT_EQ(answer.bytes, "late answer");
    EXPECT_TRUE(answer.ended);
  }
  {
    SCOPED_TRACE("a client that stays after the server's end");
    Fd client(ConnectToIpv6(port()));
    ASSERT_TRUE(SendAll(client.get(), "b"));
    const Received answer = ReadUntilEnd(client.get());
    EXPECT_EQ(answer.bytes, "bye");
    EXPECT_TRUE(answer.ended);
    EXPECT_TRUE(WaitForTheEnd(client.get(), 5s)) << "the relay kept the connection";
  }
}

// A flood of connections waiting to be accepted (each admit slow) does not
// hold up a relayed answer: the relay passes it on within two batches.
TEST_F(LoopbackRelayTest, AnAnswerPassesBetweenBatchesOfAccepts) {
  // Each waiting connection takes two descriptors of this process.
  (void)RaiseDescriptorLimit();
  const int flood_size = static_cast<int>(std::min<size_t>(1500, FreeDescriptors() / 3));
  ASSERT_GT(flood_size, static_cast<int>(4 * LoopbackRelay::kAcceptBatch));
  std::atomic<int> owner_port{0};
  std::atomic<int> admitted{0};
  std::atomic<int> asked{0};
  std::promise<void> request_arrived;
  std::promise<void> answer_now;
  std::shared_future<void> answer_now_future = answer_now.get_future().share();
  std::atomic<int> asked_at_answer{-1};
  Start(
      [&](int fd) {
        char byte = 0;
        if (::recv(fd, &byte, 1, 0) != 1) return;
        request_arrived.set_value();
        answer_now_future.wait();
        asked_at_answer = asked.load();
        (void)SendAll(fd, "answer");
      },
      [&](const TcpEndpoint& peer, const TcpEndpoint&) {
        if (peer.port == owner_port.load()) {
          ++admitted;
          return true;
        }
        ++asked;
        std::this_thread::sleep_for(300us);  // a slow look-up of the peer
        return false;
      });
  // The port is known before the connect: the admit function sees it.
  Fd client([&] {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    owner_port = ntohs(address.sin6_port);
    address.sin6_port = htons(static_cast<uint16_t>(port()));
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    return fd;
  }());
  ASSERT_TRUE(SendAll(client.get(), "?"));
  ASSERT_EQ(request_arrived.get_future().wait_for(kTimeout), std::future_status::ready);

  std::vector<Fd> flood;
  for (int i = 0; i < flood_size; ++i) {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    address.sin6_port = htons(static_cast<uint16_t>(port()));
    (void)::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    flood.emplace_back(fd);
  }
  answer_now.set_value();
  EXPECT_EQ(ReadExactly(client.get(), 6), "answer");
  const int asked_when_read = asked.load();
  ASSERT_GE(asked_at_answer.load(), 0);
  EXPECT_LE(asked_when_read - asked_at_answer.load(), static_cast<int>(3 * LoopbackRelay::kAcceptBatch))
      << asked_at_answer.load() << " looked up when the answer was sent, " << asked_when_read << " when it came";
  EXPECT_EQ(admitted.load(), 1);
}

// The relay in a process of its own (loopback_relay_child) with a low
// limit of open descriptors.
class RelayProcess {
 public:
  RelayProcess(int port, int descriptor_limit) {
    ProcessOptions options;
    options.argv = {std::string(LUSYNC_BIN_DIR) + "/loopback_relay_child", std::to_string(port),
                    std::to_string(descriptor_limit)};
    options.stdout_file = output_.path() + "/out";
    std::string error;
    process_ = ChildProcess::Start(options, &error);
    EXPECT_NE(process_, nullptr) << error;
  }
  ~RelayProcess() {
    if (process_ != nullptr) {
      process_->SendSignal(SIGTERM);
      (void)process_->Wait(kTimeout);
    }
  }
  RelayProcess(const RelayProcess&) = delete;
  RelayProcess& operator=(const RelayProcess&) = delete;

  // The next line the process printed that starts with `word` (any line
  // for ""); "" when none came within the time.
  std::string WaitForLine(const std::string& word) {
    for (auto deadline = Clock::now() + kTimeout; Clock::now() < deadline; std::this_thread::sleep_for(10ms)) {
      std::ifstream file(output_.path() + "/out");
      std::vector<std::string> lines;
      for (std::string line; std::getline(file, line);) lines.push_back(line);
      if (file.bad()) continue;
      for (; read_lines_ < lines.size(); ++read_lines_) {
        if (lines[read_lines_].rfind(word, 0) == 0) return lines[read_lines_++];
      }
    }
    return "";
  }
  void Signal(int signal_number) { process_->SendSignal(signal_number); }
  // CPU time (user and system) the process has used.
  [[nodiscard]] std::chrono::milliseconds CpuTime() const {
    std::ifstream stat("/proc/" + std::to_string(process_->pid()) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14 || i == 15) ticks += std::stoll(field);
    }
    return std::chrono::milliseconds(ticks * 1000 / ::sysconf(_SC_CLK_TCK));
  }

 private:
  test::TempDir output_;
  std::unique_ptr<ChildProcess> process_;
  size_t read_lines_ = 0;  // lines WaitForLine has looked at
};

class LoopbackRelayProcessTest : public LoopbackRelayTest {
 protected:
  static constexpr int kDescriptorLimit = 128;

  // An echoing upstream and a relay process of its port.
  void StartProcess() {
    for (int attempt = 0; attempt < 10; ++attempt) {
      process_.reset();
      upstream_ = std::make_unique<Upstream>([](int fd) {
        char buffer[256];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) (void)SendAll(fd, std::string(buffer, n));
      });
      ASSERT_NE(upstream_->port(), 0);
      process_ = std::make_unique<RelayProcess>(upstream_->port(), kDescriptorLimit);
      const std::string line = process_->WaitForLine("");
      if (line.rfind("no IPv6", 0) == 0) GTEST_SKIP() << "no IPv6 loopback address";
      if (line.rfind("listening ", 0) == 0) {
        max_connections_ = std::stoi(line.substr(10));
        return;
      }
    }
    FAIL() << "no port whose [::1] is free";
  }

  // Whether a byte sent on `fd` comes back (the connection is relayed).
  static bool Echoes(int fd) { return SendAll(fd, "e") && ReadExactly(fd, 1) == "e"; }

  std::unique_ptr<RelayProcess> process_;  // stopped before the upstream goes
  int max_connections_ = 0;
};

TEST_F(LoopbackRelayProcessTest, ItHoldsWellUnderItsFreeDescriptorsAndResetsTheRest) {
  StartProcess();
  // Each connection takes two descriptors of the relay's: it keeps to half
  // of what was free.
  EXPECT_GT(max_connections_, 0);
  EXPECT_LE(max_connections_, kDescriptorLimit / 4);
  std::vector<Fd> relayed;
  for (int i = 0; i < max_connections_; ++i) {
    relayed.emplace_back(ConnectToIpv6(port()));
    ASSERT_TRUE(Echoes(relayed.back().get())) << "connection " << i;
  }
  Fd beyond(ConnectToIpv6(port()));
  const Received refused = ReadUntilEnd(beyond.get());
  EXPECT_EQ(refused.error, ECONNRESET);
  EXPECT_EQ(refused.bytes, "");
  // One ends: another takes its place.
  relayed.pop_back();
  bool again = false;
  for (auto deadline = Clock::now() + kTimeout; !again && Clock::now() < deadline;) {
    Fd next(ConnectToIpv6(port()));
    again = Echoes(next.get());
    if (again) relayed.push_back(std::move(next));
  }
  EXPECT_TRUE(again);
}

TEST_F(LoopbackRelayProcessTest, WithoutAFreeDescriptorItWaitsAndServesOnceOneIsFree) {
  StartProcess();
  process_->Signal(SIGUSR1);
  ASSERT_NE(process_->WaitForLine("filled "), "");
  // A connection waits in the queue; the relay cannot take it.
  Fd client(ConnectToIpv6(port()));
  ASSERT_GE(client.get(), 0);
  ASSERT_TRUE(SendAll(client.get(), "e"));
  const auto cpu_before = process_->CpuTime();
  std::this_thread::sleep_for(1500ms);
  const auto cpu_used = process_->CpuTime() - cpu_before;
  // Trying again at once would take the whole 1.5 s.
  EXPECT_LT(cpu_used, 300ms) << "the relay spins without a free descriptor";
  EXPECT_EQ(upstream_->accepted(), 0);

  process_->Signal(SIGUSR2);
  ASSERT_NE(process_->WaitForLine("freed"), "");
  EXPECT_EQ(ReadExactly(client.get(), 1), "e");
  EXPECT_TRUE(Echoes(client.get()));
}

}  // namespace
}  // namespace LURNA::platform
