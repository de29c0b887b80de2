// The local command service against local clients that stall on purpose:
// connections that never finish their headers, bodies sent in part, bodies
// over the limit. Legitimate requests must still be answered, and the
// stalled connections must be let go.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "daemon/lu_service.h"
#include "daemon/service_delegate.h"
#include "support/raw_http_client.h"
#include "support/time_bounds.h"

namespace LURNA {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kStatus[] = R"({ "status": "success" })";

class StatusService : public ServiceDelegate {
 public:
  void RegisterCommands() override {
    RegisterCommand("getStatus", MakeCommandCallback(this, &StatusService::GetStatus));
  }
  int GetStatus(const ServiceRequest& /*request*/, ServiceResponse& response) {
    response.SetStatus("success");
    return 0;
  }
};

// A client connection that sends what it is given and then holds on,
// reading nothing until the test asks whether the server let it go.
class HeldConnection {
 public:
  HeldConnection(int port, const std::string& text) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  ~HeldConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  HeldConnection(const HeldConnection&) = delete;
  HeldConnection& operator=(const HeldConnection&) = delete;

  [[nodiscard]] bool connected() const { return connected_; }

  // Sends `text` one byte every `pause` until the server closes the
  // connection or `timeout` passes; true when the server closed it.
  bool TrickleUntilClosed(const std::string& text, std::chrono::milliseconds pause,
                          std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    for (size_t i = 0; Clock::now() < deadline; i = (i + 1) % text.size()) {
      if (::send(fd_, &text[i], 1, MSG_NOSIGNAL) != 1) return true;
      if (WaitUntilClosed(pause)) return true;
    }
    return false;
  }

  // Waits up to `timeout` for the server to close the connection (an end
  // of stream or a reset, after whatever answer it sent); false when it
  // is still open then.
  bool WaitUntilClosed(std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      pollfd entry{fd_, POLLIN, 0};
      if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return true;
      answer_.append(buffer, static_cast<size_t>(n));
    }
  }
  [[nodiscard]] const std::string& answer() const { return answer_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string answer_;
};

constexpr char kUnfinishedHead[] = "GET /lurna/lusync/getStatus HTTP/1.1\r\nHost: 127.0.0.1\r\n";

std::string PostHead(size_t length) {
  return "POST /lurna/lusync/getStatus HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(length) +
         "\r\n\r\n";
}

class StalledClientsTest : public ::testing::Test {
 protected:
  void Start(std::chrono::milliseconds request_timeout = LuService::kRequestTimeout) {
    ASSERT_TRUE(service_.AddService("LuSync", &delegate_));
    service_.SetRequestTimeoutForTest(request_timeout);
    ASSERT_TRUE(service_.Start("127.0.0.1", 0));
    port_ = service_.ListeningPortForTest();
  }
  void TearDown() override { service_.Stop(); }

  // Opens `count` connections that each send `text` and hold on.
  std::vector<std::unique_ptr<HeldConnection>> Stall(int count, const std::string& text) {
    std::vector<std::unique_ptr<HeldConnection>> pool;
    for (int i = 0; i < count; ++i) {
      pool.push_back(std::make_unique<HeldConnection>(port_, text));
      EXPECT_TRUE(pool.back()->connected()) << i;
    }
    return pool;
  }

  StatusService delegate_;
  LuService service_;
  int port_ = 0;
};

TEST_F(StalledClientsTest, LegitimateRequestsAreAnsweredBesideFiftyStalledClients) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const auto pool = Stall(50, kUnfinishedHead);
  for (int i = 0; i < 20; ++i) {
    const Clock::time_point begin = Clock::now();
    EXPECT_EQ(test::AnswerBody(test::RawHttpGet(port_, "/lurna/lusync/getStatus")), kStatus) << i;
    EXPECT_LT(Clock::now() - begin, test::Bound(1s)) << i;
  }
}

TEST_F(StalledClientsTest, ConnectionsWithoutACompleteRequestAreDroppedAtTheTimeout) {
  // The time-out as the test sets it; the service's own is 10 s.
  EXPECT_EQ(LuService::kRequestTimeout, 10s);
  ASSERT_NO_FATAL_FAILURE(Start(300ms));
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"nothing sent", ""},
      {"unfinished head", kUnfinishedHead},
      {"part of the body", PostHead(100) + R"({"a": )"},
  };
  for (const auto& c : cases) {
    HeldConnection connection(port_, c.text);
    ASSERT_TRUE(connection.connected()) << c.name;
    EXPECT_TRUE(connection.WaitUntilClosed(5s)) << c.name;
  }
  // A client that keeps sending, slowly, never completes its request either.
  HeldConnection head_trickle(port_, "GET /lurna/lusync/getStatus HTTP/1.1\r\n");
  EXPECT_TRUE(head_trickle.TrickleUntilClosed("X-Slow: 1\r\n", 100ms, 5s)) << "head sent slowly";
  HeldConnection body_trickle(port_, PostHead(1000) + "{");
  EXPECT_TRUE(body_trickle.TrickleUntilClosed("\"a\": 1, ", 100ms, 5s)) << "body sent slowly";
  EXPECT_EQ(test::AnswerBody(test::RawHttpGet(port_, "/lurna/lusync/getStatus")), kStatus);
}

TEST_F(StalledClientsTest, ARefusedBodyClosesItsConnectionAtOnce) {
  // A long time-out, so that only the refusal can end the connection.
  ASSERT_NO_FATAL_FAILURE(Start(60s));
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"head only", PostHead(100000)},
      {"part of the body", PostHead(100000) + std::string(1000, 'x')},
      {"the whole body", PostHead(100000) + std::string(100000, 'x')},
  };
  for (const auto& c : cases) {
    const Clock::time_point begin = Clock::now();
    HeldConnection connection(port_, c.text);
    ASSERT_TRUE(connection.connected()) << c.name;
    EXPECT_TRUE(connection.WaitUntilClosed(5s)) << c.name;
    EXPECT_LT(Clock::now() - begin, test::Bound(2s)) << c.name;
    EXPECT_EQ(connection.answer(), "") << c.name;
  }
}

}  // namespace
}  // namespace LURNA
