// "lusyncd stop" and "lusyncd status" against the daemon's fixed port 47688.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>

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

// Holds 127.0.0.1:47688 bound without listening, so that connections are
// refused and no other process can start listening there meanwhile.
class PortBlocker {
 public:
  PortBlocker() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // Connections of an earlier test that linger in TIME_WAIT do not count.
    const int reuse = 1;
    if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  }
  ~PortBlocker() {
    if (fd_ >= 0) ::close(fd_);
  }
  PortBlocker(const PortBlocker&) = delete;
  PortBlocker& operator=(const PortBlocker&) = delete;

  [[nodiscard]] bool Bind() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kDaemonPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }

 private:
  const int fd_;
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
  PortBlocker blocker;
  ASSERT_TRUE(test::WaitFor([&] { return blocker.Bind(); }, kPortWait)) << "port " << kDaemonPort << " is taken";
  for (const char* command : {"status", "stop"}) {
    const test::RunResult result = Run(command);
    EXPECT_TRUE(result.status.exited) << command;
    EXPECT_EQ(result.status.code, 0) << command;
    EXPECT_EQ(result.out, "") << command;
    EXPECT_EQ(result.err, "lusyncd is not running!\n") << command;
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
