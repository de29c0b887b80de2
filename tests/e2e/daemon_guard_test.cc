// One daemon per user: the real guard, a start after a crash, a holder
// listening elsewhere, and the "stop" and "status" commands, all on the
// daemon's fixed port 47688.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <vector>

#include "foundation/json.h"
#include "support/daemon_runner.h"
#include "support/port_listener.h"
#include "support/test_daemon.h"

namespace LURNA {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kFixedPort = 47688;

// A proxy where nothing answers: the local calls must not go there.
const std::vector<std::pair<std::string, std::optional<std::string>>> kDeadProxy{
    {"http_proxy", "http://127.0.0.1:1"}, {"HTTP_PROXY", "http://127.0.0.1:1"}, {"no_proxy", std::nullopt},
    {"NO_PROXY", std::nullopt}};

class DaemonGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A program listening there (the demo of scripts/run, say) does not go
    // away by waiting: say who it is at once.
    const std::string listener = test::PortListener(kFixedPort);
    ASSERT_EQ(listener, "") << "port " << kFixedPort << " is held by " << listener << "; stop it first";
    ASSERT_TRUE(test::WaitUntilPortCanListen(kFixedPort)) << "port " << kFixedPort << " stays taken";
  }

  // A daemon on the real guard and the fixed port.
  static void OnFixedPort(test::TestDaemon& daemon) {
    daemon.UseRealGuard();
    daemon.ListenOn(kFixedPort);
  }

  // No cloud answers here; the daemon runs logged out.
  static std::vector<std::string> Args() {
    return {"-s", "--base-url", "http://127.0.0.1:" + std::to_string(test::FreeLoopbackPort()) + "/api"};
  }
};

TEST_F(DaemonGuardTest, SecondInstanceIsRefused) {
  test::TestDaemon first;
  OnFixedPort(first);
  ASSERT_TRUE(first.Start(Args()));
  ASSERT_TRUE(first.WaitUntilRunning()) << first.Log() << first.process()->ErrorOutput();

  test::TestDaemon second;
  second.UseRealGuard();
  for (const auto& [name, value] : kDeadProxy) second.AddEnv(name, value);
  const auto begin = Clock::now();
  ASSERT_TRUE(second.Start(Args()));
  auto status = second.Wait(30s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 2);
  EXPECT_LT(Clock::now() - begin, 10s);  // the probe got through: no wait
  EXPECT_EQ(second.process()->ErrorOutput(), "lusyncd is running!\n");
  EXPECT_EQ(second.Log(), "");  // refused before its log exists

  auto first_status = first.Interrupt();
  ASSERT_TRUE(first_status);
  EXPECT_EQ(first_status->code, 0);
}

TEST_F(DaemonGuardTest, StartAfterAKilledDaemonSaysSoAndRuns) {
  test::TestDaemon crashed;
  OnFixedPort(crashed);
  ASSERT_TRUE(crashed.Start(Args()));
  ASSERT_TRUE(crashed.WaitUntilRunning()) << crashed.Log();
  crashed.process()->SendSignal(SIGKILL);
  ASSERT_TRUE(crashed.Wait(10s));

  test::TestDaemon next;
  OnFixedPort(next);
  ASSERT_TRUE(next.Start(Args()));
  ASSERT_TRUE(next.WaitUntilRunning()) << next.Log() << next.process()->ErrorOutput();
  auto status = next.Interrupt();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(next.process()->ErrorOutput(), "LuSync didn't shutdown correctly!\n");
}

TEST_F(DaemonGuardTest, HolderListeningOnAnotherPortIsWaitedForThenRefused) {
  test::TestDaemon first;
  first.UseRealGuard();  // listening on a port of its own
  ASSERT_TRUE(first.Start(Args()));
  ASSERT_TRUE(first.WaitUntilRunning()) << first.Log();

  test::TestDaemon second;
  second.UseRealGuard();
  second.WaitForSilentHolder(1500ms);
  const auto begin = Clock::now();
  ASSERT_TRUE(second.Start(Args()));
  auto status = second.Wait(30s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 2);
  EXPECT_GE(Clock::now() - begin, 1500ms);
  EXPECT_EQ(second.process()->ErrorOutput(), "lusyncd is running!\n");

  std::string answer;
  JsonObject(first.Command("getStatus")).GetString("status", answer);
  EXPECT_EQ(answer, "success");
  auto first_status = first.Interrupt();
  ASSERT_TRUE(first_status);
  EXPECT_EQ(first_status->code, 0);
}

// With a proxy set that does not answer: the local calls go straight through.
TEST_F(DaemonGuardTest, StopCommandStopsTheRunningDaemon) {
  test::TestDaemon daemon;
  OnFixedPort(daemon);
  ASSERT_TRUE(daemon.Start(Args()));
  ASSERT_TRUE(daemon.WaitUntilRunning()) << daemon.Log();

  auto status_command = test::RunProgram(test::BinPath("lusyncd"), {"status"}, kDeadProxy);
  EXPECT_EQ(status_command.status.code, 0);
  EXPECT_NE(status_command.out.find("\"version\": \"1.0.12\""), std::string::npos) << status_command.out;

  auto stop = test::RunProgram(test::BinPath("lusyncd"), {"stop"}, kDeadProxy);
  EXPECT_EQ(stop.status.code, 0);
  EXPECT_EQ(stop.out, "{ \"status\": \"success\" }\n");
  auto status = daemon.Wait(30s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
  EXPECT_NE(daemon.Log().find("LuSync shutdown gracefully!"), std::string::npos);
}

TEST_F(DaemonGuardTest, PortSettingThatIsNoNumberFallsBackToTheFixedPort) {
  test::TestDaemon daemon;
  daemon.UseRealGuard();
  daemon.SetSetting("com.lurna.lusync.listening-port", "forty");
  ASSERT_TRUE(daemon.Start(Args()));
  ASSERT_TRUE(daemon.WaitUntilRunning()) << daemon.Log();
  daemon.set_port(kFixedPort);
  std::string status;
  JsonObject(daemon.Command("getStatus")).GetString("status", status);
  EXPECT_EQ(status, "success");
  ASSERT_TRUE(daemon.Interrupt());
  EXPECT_EQ(daemon.Setting("com.lurna.lusync.listening-port"), "<missing>");
  EXPECT_EQ(daemon.Setting("com.lurna.lusync.listening-ip"), "127.0.0.1");
}

}  // namespace
}  // namespace LURNA
