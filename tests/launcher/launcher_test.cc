#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "support/daemon_runner.h"
#include "support/temp_dir.h"
#include "support/test_daemon.h"

namespace fs = std::filesystem;

namespace LURNA {
namespace {

using namespace std::chrono_literals;

// A copy of the launcher in a folder of the test's own, beside a stand-in
// lusyncd that writes down how it was started.
class LauncherTest : public ::testing::Test {
 protected:
  LauncherTest() {
    fs::copy_file(test::BinPath("LuSyncLauncher"), dir_.Join("LuSyncLauncher"));
  }

  void InstallStandIn() {
    std::string script =
        "#!/bin/sh\n"
        "out=\"$(dirname \"$0\")/started\"\n"
        "so=$(readlink /proc/$$/fd/1); si=$(readlink /proc/$$/fd/0)\n"
        "{ echo \"args=$#\"; echo \"pid=$$\"; echo \"sid=$(ps -o sid= -p $$ | tr -d ' ')\";\n"
        "  echo \"stdout=$so\"; echo \"stdin=$si\"; } > \"$out.tmp\"\n"
        "mv \"$out.tmp\" \"$out\"\n";
    std::string path = dir_.WriteFile("lusyncd", script);
    fs::permissions(path, fs::perms::owner_all);
  }

  test::TempDir dir_;
};

TEST_F(LauncherTest, StartsTheDaemonBesideItDetachedAndWithoutArguments) {
  InstallStandIn();
  auto result = test::RunProgram(dir_.Join("LuSyncLauncher"), {});
  EXPECT_EQ(result.status.code, 0);
  EXPECT_EQ(result.err, "");
  ASSERT_TRUE(test::WaitFor([&] { return fs::exists(dir_.Join("started")); }, 10s));
  std::string record = test::ReadFile(dir_.Join("started"));
  EXPECT_NE(record.find("args=0\n"), std::string::npos) << record;
  EXPECT_NE(record.find("stdout=/dev/null\n"), std::string::npos) << record;
  EXPECT_NE(record.find("stdin=/dev/null\n"), std::string::npos) << record;
  // A session of its own: the session id is its own pid.
  auto value = [&](const std::string& key) {
    size_t at = record.find(key + "=");
    return record.substr(at + key.size() + 1, record.find('\n', at) - at - key.size() - 1);
  };
  EXPECT_EQ(value("sid"), value("pid")) << record;
}

// Any word given prints the usage line and starts nothing: help asked for
// on standard output, anything else on standard error.
TEST_F(LauncherTest, ArgumentsGetTheUsageLineAndStartNothing) {
  InstallStandIn();
  const std::string usage = "Usage: LuSyncLauncher (no arguments): starts lusyncd from its own folder, detached\n";
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
  } cases[] = {
      {{"--help"}, usage, ""},
      {{"-h"}, usage, ""},
      {{"start"}, "", usage},
      {{"--ignored", "words"}, "", usage},
  };
  for (const auto& c : cases) {
    auto result = test::RunProgram(dir_.Join("LuSyncLauncher"), c.args);
    EXPECT_TRUE(result.status.exited) << c.args[0];
    EXPECT_EQ(result.status.code, 1) << c.args[0];
    EXPECT_EQ(result.out, c.out) << c.args[0];
    EXPECT_EQ(result.err, c.err) << c.args[0];
  }
  // A stand-in started by mistake would have written its record by now.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(fs::exists(dir_.Join("started")));
}

TEST_F(LauncherTest, ReportsAMissingDaemon) {
  auto result = test::RunProgram(dir_.Join("LuSyncLauncher"), {});
  EXPECT_TRUE(result.status.exited);
  EXPECT_EQ(result.status.code, 1);
  EXPECT_EQ(result.err, "Cannot launch lusyncd! path: " + dir_.Join("lusyncd") + "\n");
}

// A port of 127.0.0.1 that this test listens on, so no daemon can.
class HeldPort {
 public:
  HeldPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(fd_, 4) == 0 && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~HeldPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  [[nodiscard]] int port() const { return port_; }

 private:
  const int fd_;
  int port_ = 0;
};

// The launcher beside the build's real lusyncd, each run as a test daemon
// (an application-data folder, settings store, guard and port of its own).
class LauncherWithDaemonTest : public LauncherTest {
 protected:
  LauncherWithDaemonTest() { fs::create_symlink(test::BinPath("lusyncd"), dir_.Join("lusyncd")); }

  // Runs the launcher for `daemon`'s user; its exit status, or nullopt when
  // it did not end. The launcher gives a start 60 s before it reports one as
  // unfinished; a start under a loaded machine (sanitizers, two cores) may
  // take several seconds, so only a launcher that outwaits its own bound fails.
  std::optional<platform::ExitStatus> Launch(test::TestDaemon& daemon) {
    daemon.UseProgram(dir_.Join("LuSyncLauncher"));
    if (!daemon.Start({})) return std::nullopt;
    return daemon.Wait(75s);
  }
};

TEST_F(LauncherWithDaemonTest, AFailedStartIsReportedWithItsReason) {
  HeldPort held;
  ASSERT_NE(held.port(), 0);
  test::TestDaemon daemon;
  daemon.ListenOn(held.port());
  const auto status = Launch(daemon);
  ASSERT_TRUE(status) << "the launcher did not end";
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 1);
  const std::string err = daemon.process()->ErrorOutput();
  EXPECT_NE(err.find("cannot bind to 127.0.0.1:" + std::to_string(held.port())), std::string::npos) << err;
  EXPECT_NE(err.find("lusyncd did not start (exit status 1)\n"), std::string::npos) << err;
}

TEST_F(LauncherWithDaemonTest, AStartThatWorksAndASecondStartAreQuiet) {
  test::TestDaemon daemon;
  const auto status = Launch(daemon);
  ASSERT_TRUE(status) << "the launcher did not end";
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(daemon.process()->ErrorOutput(), "");
  // Returned once the daemon listens.
  EXPECT_FALSE(daemon.Command("getStatus").IsNull()) << daemon.Log();

  test::TestDaemon second;
  second.ShareUserWith(daemon);
  const auto second_status = Launch(second);
  ASSERT_TRUE(second_status) << "the launcher did not end";
  EXPECT_EQ(second_status->code, 0);
  EXPECT_EQ(second.process()->ErrorOutput(), "");
  EXPECT_FALSE(daemon.Command("getStatus").IsNull()) << daemon.Log();
}

}  // namespace
}  // namespace LURNA
