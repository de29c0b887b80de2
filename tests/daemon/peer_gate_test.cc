// Only the daemon's own user may use the local command service: requests
// from another local user (a real second uid, from a child process) and
// from peers whose socket nobody holds are refused before anything runs.
#include "daemon/peer_gate.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "daemon/http_connection.h"
#include "daemon/lu_service.h"
#include "daemon/service_delegate.h"
#include "platform/socket_owner.h"
#include "support/captured_log.h"
#include "support/loopback_pair.h"
#include "support/other_user.h"
#include "support/raw_http_client.h"

namespace LURNA {
namespace {

using namespace std::chrono_literals;

constexpr char kForbidden[] = "HTTP/1.1 403 Forbidden\r\nCache: no-cache\r\nContent-Type: text/plain\r\n\r\nForbidden\n";
constexpr char kOtherUserWarning[] = "Refused requests of user 65534";

// One accepted loopback connection: the two ends as the server sees them.
class Connection {
 public:
  Connection() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 8);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~Connection() {
    for (int fd : {listener_, client_, server_}) {
      if (fd >= 0) ::close(fd);
    }
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  [[nodiscard]] int port() const { return port_; }

  // Connects from this process.
  void ConnectHere() {
    client_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  // Closes this process's client end and waits until its end of stream has
  // reached the server: the client's socket then lingers, held by nobody.
  void CloseClient() {
    ::close(client_);
    client_ = -1;
    pollfd entry{server_, POLLIN, 0};
    ASSERT_EQ(::poll(&entry, 1, 5000), 1);
    char byte;
    ASSERT_EQ(::recv(server_, &byte, 1, 0), 0);
  }

  // The request the server would see on the accepted connection.
  HttpRequestInfo Accept() {
    server_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    ::getpeername(server_, reinterpret_cast<sockaddr*>(&peer), &length);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    HttpRequestInfo request;
    request.method = "GET";
    request.path = "/lurna/lusync/getStatus";
    request.remote_address = text;
    request.remote_port = ntohs(peer.sin_port);
    request.local_address = "127.0.0.1";
    request.local_port = port_;
    return request;
  }

 private:
  int listener_ = -1;
  int client_ = -1;
  int server_ = -1;
  int port_ = 0;
};

class PeerGateTest : public ::testing::Test {
 protected:
  std::chrono::steady_clock::time_point now_{};
  PeerGate gate_{platform::EffectiveUserId(), [this] { return now_; }};
  test::CapturedLog log_;
};

TEST_F(PeerGateTest, AdmitsTheOwnUserAndRefusesAPeerNobodyHolds) {
  Connection own;
  ASSERT_NO_FATAL_FAILURE(own.ConnectHere());
  const HttpRequestInfo request = own.Accept();
  EXPECT_TRUE(gate_.Admits(request));
  EXPECT_TRUE(gate_.Admits(request));
  EXPECT_EQ(log_.Count("Refused"), 0u) << log_.All();

  // The client sent its request and closed its socket before the server
  // looked: the kernel still lists that end (as user 0), but nobody holds it.
  ASSERT_NO_FATAL_FAILURE(own.CloseClient());
  EXPECT_FALSE(gate_.Admits(request));
  EXPECT_EQ(log_.Count("Refused a connection from 127.0.0.1:" + std::to_string(request.remote_port) +
                       ": no process of this machine holds its socket"),
            1u)
      << log_.All();

  // Nor is a wildcard local address a way past the check.
  HttpRequestInfo any_address = request;
  any_address.local_address = "";
  EXPECT_FALSE(gate_.Admits(any_address));
}

TEST_F(PeerGateTest, RefusesAnotherUserWithOneWarningAMinute) {
  if (!test::CanActAsOtherUser()) GTEST_SKIP() << "only root can act as another user";
  Connection other;
  test::OtherUsersConnection child(other.port());
  ASSERT_TRUE(child.connected());
  const HttpRequestInfo request = other.Accept();

  const struct {
    const char* name;
    std::chrono::seconds advance;
    size_t warnings;
  } steps[] = {
      {"first refusal", 0s, 1},
      {"again at once", 0s, 1},
      {"59 s later", 59s, 1},
      {"a minute after the warning", 1s, 2},
      {"again at once", 0s, 2},
  };
  for (const auto& step : steps) {
    now_ += step.advance;
    EXPECT_FALSE(gate_.Admits(request)) << step.name;
    EXPECT_EQ(log_.Count(kOtherUserWarning), step.warnings) << step.name << "\n" << log_.All();
  }
  EXPECT_EQ(log_.Count("only user " + std::to_string(platform::EffectiveUserId()) + " may use this service"), 2u);
}

// A service that counts what runs.
class CountingService : public ServiceDelegate {
 public:
  void RegisterCommands() override {
    RegisterCommand("getStatus", MakeCommandCallback(this, &CountingService::Run));
    RegisterCommand("setSettings", MakeCommandCallback(this, &CountingService::Run));
  }
  int Run(const ServiceRequest& /*request*/, ServiceResponse& response) {
    ++calls;
    response.SetStatus("success");
    return 0;
  }
  std::atomic<int> calls{0};
};

// The service of the own user, against another user's connections.
class OtherUserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::CanActAsOtherUser()) GTEST_SKIP() << "only root can act as another user";
    ASSERT_TRUE(service_.AddService("LuSync", &delegate_));
  }
  void TearDown() override {
    if (port_ != 0) service_.Stop();
  }
  // Starts the service on a free port of 127.0.0.1; that port.
  int Start() {
    EXPECT_TRUE(service_.Start("127.0.0.1", 0));
    port_ = service_.ListeningPortForTest();
    return port_;
  }

  CountingService delegate_;
  LuService service_;
  int port_ = 0;
  test::CapturedLog log_;
};

// Another user's connection is reset as it is accepted: no request of it is
// read, let alone answered.
TEST_F(OtherUserTest, EveryKindOfRequestIsRefusedBeforeAnythingRuns) {
  const int port = Start();
  ASSERT_NE(port, 0);

  const std::string head = " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  const std::string origin = "Origin: http://localhost:3000\r\n";
  const struct {
    const char* name;
    std::string request;
  } cases[] = {
      {"command", "GET /lurna/lusync/getStatus" + head + "\r\n"},
      {"command with parameters", "GET /lurna/lusync/setSettings?key=k&value=v" + head + "\r\n"},
      {"JSON body", "POST /lurna/lusync/setSettings" + head + "Content-Length: 13\r\n\r\n{\"key\": \"k\"}\n"},
      {"delete", "DELETE /lurna/lusync/getStatus" + head + "\r\n"},
      {"JSONP", "GET /lurna/lusync/getStatus?jsoncallback=cb" + head + origin + "\r\n"},
      {"CORS preflight", "OPTIONS /lurna/lusync/setSettings" + head + origin +
                             "Access-Control-Request-Method: POST\r\n\r\n"},
      {"unknown command", "GET /lurna/lusync/nosuch" + head + "\r\n"},
      {"path outside the service", "GET /index.html" + head + "\r\n"},
  };
  std::vector<std::string> requests;
  for (const auto& c : cases) requests.push_back(c.request);
  // [::1] of the port is relayed to the server for the own user alone.
  const std::string own_request = "GET /lurna/lusync/getStatus HTTP/1.1\r\nHost: localhost\r\n\r\n";
  const bool ipv6 = !test::RawHttpExchangeAt("::1", port, {own_request}).empty();
  const int own_calls = ipv6 ? 1 : 0;
  for (const bool over_ipv6 : {false, true}) {
    if (over_ipv6 && !ipv6) continue;
    SCOPED_TRACE(over_ipv6 ? "[::1]" : "127.0.0.1");
    const auto answers = test::ExchangeAsOtherUser(port, requests, 10s, over_ipv6);
    ASSERT_TRUE(answers);
    for (size_t i = 0; i < requests.size(); ++i) EXPECT_EQ((*answers)[i], "") << cases[i].name;
    EXPECT_EQ(delegate_.calls.load(), own_calls);
  }
  EXPECT_EQ(log_.Count(kOtherUserWarning), 1u) << log_.All();

  // The own user is served as before.
  EXPECT_EQ(test::AnswerBody(test::RawHttpGet(port, "/lurna/lusync/getStatus")), R"({ "status": "success" })");
  EXPECT_EQ(delegate_.calls.load(), own_calls + 1);
}

// The server's workers wait for a request head for up to the request
// time-out: were another user's connections checked only after their head,
// more of them than workers would keep the owner waiting.
TEST_F(OtherUserTest, AnotherUsersStalledConnectionsNeverHoldAWorker) {
  constexpr int kStalled = 200;  // three times the workers
  service_.SetRequestTimeoutForTest(60s);
  const int port = Start();
  ASSERT_NE(port, 0);

  std::optional<test::StallResult> stall;
  std::atomic<bool> stalling{true};
  std::thread other([&] {
    stall = test::StallAsOtherUser(port, kStalled, 20s);
    stalling = false;
  });
  int answered = 0;
  do {
    // Each is answered at once, or the stalled connections hold the workers
    // until the time-out and this read gives up after 10 s.
    ASSERT_EQ(test::AnswerBody(test::RawHttpGet(port, "/lurna/lusync/getStatus")), R"({ "status": "success" })")
        << "after " << answered << " answers";
    ++answered;
  } while (stalling.load());
  other.join();
  ASSERT_TRUE(stall);
  EXPECT_EQ(stall->opened, kStalled);
  EXPECT_EQ(stall->closed, kStalled);  // each ended by the server, none waited for
  EXPECT_EQ(delegate_.calls.load(), answered);
  EXPECT_EQ(log_.Count(kOtherUserWarning), 1u) << log_.All();
}

// What one request of the owner saw.
struct OwnerAnswer {
  bool answered = false;  // a complete answer of the command
  uint32_t retransmitted = 0;  // segments (the SYN among them) sent again
  std::chrono::milliseconds took{0};
};

// The owner asks for its status over `address`, with a new connection,
// giving up after 10 s.
OwnerAnswer AskStatusAt(const std::string& address, int port) {
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + 10s;
  const auto left_ms = [&] {
    return static_cast<int>(std::max<int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count()));
  };
  sockaddr_storage storage{};
  const socklen_t length = test::SocketAddressOf(address, port, storage);
  OwnerAnswer result;
  const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return result;
  static constexpr char kRequest[] = "GET /lurna/lusync/getStatus HTTP/1.1\r\nHost: localhost\r\n\r\n";
  std::string answer;
  pollfd entry{fd, POLLOUT, 0};
  int error = 0;
  socklen_t error_length = sizeof error;
  if ((::connect(fd, reinterpret_cast<const sockaddr*>(&storage), length) == 0 || errno == EINPROGRESS) &&
      ::poll(&entry, 1, left_ms()) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &error_length) == 0 &&
      error == 0 &&
      ::send(fd, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof kRequest - 1)) {
    char buffer[1024];
    entry = pollfd{fd, POLLIN, 0};
    while (::poll(&entry, 1, left_ms()) == 1) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      answer.append(buffer, static_cast<size_t>(n));
    }
  }
  tcp_info info{};
  socklen_t info_length = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &info_length) == 0) result.retransmitted = info.tcpi_total_retrans;
  ::close(fd);
  result.answered = test::AnswerBody(answer) == R"({ "status": "success" })";
  result.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  return result;
}

// Another user opens connections as fast as they are reset (each one waits
// in the accept queue until its turn): the owner's connections are neither
// dropped from a full queue nor kept behind an endless run of accepts.
TEST_F(OtherUserTest, TheOwnerIsAnsweredWhileAnotherUserFloodsTheService) {
  // Several processes, so that the flood outruns the service's accepting.
  constexpr int kProcesses = 4;
  constexpr int kFlood = 2000;
  const int port = Start();
  ASSERT_NE(port, 0);
  const bool ipv6 = !test::RawHttpExchangeAt("::1", port, {"GET /lurna/lusync/getStatus HTTP/1.1\r\n\r\n"}).empty();

  int asked = delegate_.calls.load();
  for (const std::string address : {"127.0.0.1", "::1"}) {
    if (address == "::1" && !ipv6) continue;
    SCOPED_TRACE(address);
    std::vector<std::unique_ptr<test::OtherUsersFlood>> floods;
    for (int i = 0; i < kProcesses; ++i) {
      floods.push_back(std::make_unique<test::OtherUsersFlood>(address, port, kFlood / kProcesses, true));
      ASSERT_TRUE(floods.back()->started());
    }
    // The flood fills the queue within a few milliseconds.
    std::this_thread::sleep_for(300ms);
    for (int i = 0; i < 40; ++i) {
      const OwnerAnswer answer = AskStatusAt(address, port);
      ASSERT_TRUE(answer.answered) << "request " << i << " after " << answer.took.count() << " ms";
      // A segment sent again is one the service's queue dropped.
      ASSERT_EQ(answer.retransmitted, 0u) << "request " << i << " after " << answer.took.count() << " ms";
      ++asked;
      std::this_thread::sleep_for(25ms);
    }
    uint64_t opened = 0;
    for (auto& flood : floods) {
      const auto made = flood->Stop();
      ASSERT_TRUE(made);
      opened += *made;
    }
    EXPECT_GT(opened, static_cast<uint64_t>(kFlood)) << "the other user's connections were not reset";
  }
  EXPECT_EQ(delegate_.calls.load(), asked);
}

}  // namespace
}  // namespace LURNA
