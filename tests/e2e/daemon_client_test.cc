// "lusyncd stop" and "lusyncd status" against the daemon's fixed port 47688.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "daemon/lu_service.h"
#include "daemon/service_delegate.h"
#include "support/daemon_runner.h"
#include "support/port_listener.h"
#include "support/temp_dir.h"

namespace LURNA {
namespace {

constexpr int kDaemonPort = 47688;

// Answers getStatus and shutdown as a running daemon would.
class FakeDaemonService : public ServiceDelegate {
 public:
  void RegisterCommands() override {
    RegisterCommand("getStatus", MakeCommandCallback(this, &FakeDaemonService::GetStatus));
    RegisterCommand("shutdown", MakeCommandCallback(this, &FakeDaemonService::Shutdown));
  }
  int GetStatus(const ServiceRequest& /*request*/, ServiceResponse& response) {
    response.SetStatus("success");
    JsonObject data;
    data.SetString("state", "idle");
    response.SetData(data);
    return 0;
  }
  int Shutdown(const ServiceRequest& /*request*/, ServiceResponse& response) {
    ++shutdowns;
    response.SetStatus("success");
    return 0;
  }

  std::atomic<int> shutdowns{0};
};

// Holds 127.0.0.1:47688, so that no other process can start listening there
// meanwhile: bound without listening, so that connections are refused, or
// listening as another program that is not lusyncd, which reads each
// request head and answers 404.
class PortHolder {
 public:
  PortHolder() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // Connections of an earlier test that linger in TIME_WAIT do not count.
    const int reuse = 1;
    if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  }
  ~PortHolder() {
    // Wakes the accept.
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    if (server_.joinable()) server_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;

  [[nodiscard]] bool Bind() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kDaemonPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }

  // REQUIRES: Bind() succeeded.
  [[nodiscard]] bool ListenAndAnswerNotFound() {
    if (::listen(fd_, 8) != 0) return false;
    server_ = std::thread([this] { Serve(); });
    return true;
  }

 private:
  void Serve() const {
    for (int client; (client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ::close(client)) {
      std::string head;
      char buffer[1024];
      ssize_t n;
      while (head.find("\r\n\r\n") == std::string::npos && (n = ::recv(client, buffer, sizeof buffer, 0)) > 0) {
        head.append(buffer, static_cast<size_t>(n));
      }
      const std::string answer = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      (void)!::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
    }
  }

  const int fd_;
  std::thread server_;
};

// The fixed port lies in Linux's range of ephemeral ports, so the local end
// of another program's connection may hold it, up to TIME_WAIT's 60 s.
constexpr std::chrono::seconds kPortWait(75);

class DaemonClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A program listening there (the demo of scripts/run, say) does not go
    // away by waiting: say who it is at once.
    const std::string listener = test::PortListener(kDaemonPort);
    ASSERT_EQ(listener, "") << "port " << kDaemonPort << " is held by " << listener << "; stop it first";
  }

  test::RunResult Run(const std::string& command) {
    return test::RunProgram(test::BinPath("lusyncd"), {command}, {{"APPDATA", dir_.path()}});
  }

  test::TempDir dir_;
};

TEST_F(DaemonClientTest, NothingListeningMeansNotRunning) {
  PortHolder blocker;
  ASSERT_TRUE(test::WaitFor([&] { return blocker.Bind(); }, kPortWait)) << "port " << kDaemonPort << " is taken";
  for (const char* command : {"status", "stop"}) {
    const test::RunResult result = Run(command);
    EXPECT_TRUE(result.status.exited) << command;
    EXPECT_EQ(result.status.code, 0) << command;
    EXPECT_EQ(result.out, "") << command;
    EXPECT_EQ(result.err, "lusyncd is not running!\n") << command;
  }
}

// Another program of this user on the port answers nothing lusyncd would:
// it is named, since no daemon could start there.
TEST_F(DaemonClientTest, AnotherProgramOnThePortIsNamed) {
  PortHolder other;
  ASSERT_TRUE(test::WaitFor([&] { return other.Bind(); }, kPortWait)) << "port " << kDaemonPort << " is taken";
  ASSERT_TRUE(other.ListenAndAnswerNotFound());
  const std::string expected = "port 47688 is held by another program of this user (pid " +
                               std::to_string(::getpid()) + ": e2e_serial_test), not by lusyncd\n";
  for (const char* command : {"status", "stop"}) {
    const test::RunResult result = Run(command);
    EXPECT_TRUE(result.status.exited) << command;
    EXPECT_EQ(result.status.code, 0) << command;
    EXPECT_EQ(result.out, "") << command;
    EXPECT_EQ(result.err, expected) << command;
  }
}

TEST_F(DaemonClientTest, TheAnswerIsPrintedAsReceivedWithALineBreak) {
  FakeDaemonService daemon;
  LuService service;
  service.AddService("lusync", &daemon);
  ASSERT_TRUE(test::WaitFor([&] { return service.Start("127.0.0.1", kDaemonPort); }, kPortWait))
      << "port " << kDaemonPort << " is taken";

  const test::RunResult status = Run("status");
  EXPECT_EQ(status.status.code, 0);
  EXPECT_EQ(status.out, R"({ "status": "success", "data": { "state": "idle" } })" "\n");
  EXPECT_EQ(status.err, "");

  const test::RunResult stop = Run("stop");
  EXPECT_EQ(stop.status.code, 0);
  EXPECT_EQ(stop.out, R"({ "status": "success" })" "\n");
  EXPECT_EQ(daemon.shutdowns, 1);
  service.Stop();
}

}  // namespace
}  // namespace LURNA
