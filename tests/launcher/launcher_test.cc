#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "support/daemon_runner.h"
#include "support/temp_dir.h"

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
  EXPECT_EQ(result.status.code, 0);
  EXPECT_EQ(result.err, "Cannot launch lusyncd! path: " + dir_.Join("lusyncd") + "\n");
}

}  // namespace
}  // namespace LURNA
