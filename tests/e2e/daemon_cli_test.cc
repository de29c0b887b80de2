// lusyncd driven from outside, as a user runs it.
#include <gtest/gtest.h>

#include <boost/regex.hpp>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cloud/api_defaults.h"
#include "foundation/json.h"
#include "foundation/password_scramble.h"
#include "platform/child_process.h"
#include "support/config_store.h"
#include "support/daemon_runner.h"
#include "support/test_daemon.h"
#include "support/temp_dir.h"

namespace LURNA {
namespace {

using namespace std::chrono_literals;
using test::BinPath;
using test::RunProgram;

// Runs the real lusyncd binary and judges it by exit status, output, log file and stored settings.
// Commands that end on their own go through RunProgram, which returns the status and both output
// streams at once. Long-running cases use a fixture holding one TestDaemon: start it, wait until
// it reports running, send a signal, then read the log or settings. That wait has to come before
// the signal, since the checks are about stopping a daemon that is already up.
std::string Lusyncd() { return BinPath("lusyncd"); }

TEST(DaemonCliTest, OneShotCommands) {
  test::TempDir dir;
  // Points the daemon's data at the temporary directory, which the final check for a missing log
  // directory depends on.
  const std::vector<std::pair<std::string, std::optional<std::string>>> env{{"APPDATA", dir.path()}};
  struct Case {
    std::vector<std::string> args;
    int code;
    // Empty likewise means nothing on standard error.
    std::string err_prefix;
    std::string out_prefix;  // empty: nothing on standard output
  } cases[] = {
      {{"--version"}, 1, "", "LURNA Sync Daemon\nversion 1.0.12 build 36\n"},
      {{"-x"}, 1, "invalid options!\nUsage: " + Lusyncd() + " [options] [cmd]\n", ""},
      {{"bogus"}, 1, "invalid command: bogus\nUsage: " + Lusyncd() + " [options] [cmd]\n", ""},
      // Help asked for can be paged: it goes to standard output.
      {{"--help"}, 1, "", "Usage: " + Lusyncd() + " [options] [cmd]\n"},
  };
  for (const auto& c : cases) {
    auto result = RunProgram(Lusyncd(), c.args, env);
    EXPECT_TRUE(result.status.exited) << c.args[0];
    EXPECT_EQ(result.status.code, c.code) << c.args[0];
    EXPECT_EQ(result.err.substr(0, c.err_prefix.size()), c.err_prefix) << c.args[0];
    // An empty prefix matches any text in the comparison above, so silence needs its own check.
    if (c.err_prefix.empty()) {
      EXPECT_EQ(result.err, "") << c.args[0];
    }
    EXPECT_EQ(result.out.substr(0, c.out_prefix.size()), c.out_prefix) << c.args[0];
    if (c.out_prefix.empty()) {
      EXPECT_EQ(result.out, "") << c.args[0];
    }
  }
  // None of these runs the daemon, so none writes a log.
  EXPECT_FALSE(std::filesystem::exists(dir.Join("LURNA/LuSync/logs")));
}

// GoogleTest builds a new fixture for each test, so daemon_ is not shared between tests. Several
// runs inside one test do share it, and their settings carry over from one to the next.
class RunningDaemonTest : public ::testing::Test {
 protected:
  std::unique_ptr<platform::ChildProcess> Start(std::vector<std::string> args) {
    EXPECT_TRUE(daemon_.Start(args));
    return nullptr;
  }
  platform::ChildProcess* Process() { return daemon_.process(); }
  std::string LogPath() const { return daemon_.LogPath(); }
  std::string Log() const { return daemon_.Log(); }
  bool WaitForLog(const std::string& needle) { return daemon_.WaitForLog(needle); }

  // One daemon run from start to Ctrl-C.
  void RunOnce(std::vector<std::string> args) {
    // Log() then shows only the coming run. Removing a file that does not exist is no error, so
    // the first run passes here too.
    std::filesystem::remove(LogPath());
    ASSERT_TRUE(daemon_.Start(args));
    ASSERT_TRUE(daemon_.WaitUntilRunning()) << Log();
    auto status = daemon_.Interrupt();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);
  }

  std::string Setting(const std::string& key) const { return daemon_.Setting(key); }

  test::TestDaemon daemon_;
};

TEST_F(RunningDaemonTest, StandaloneLogsAndStopsOnCtrlC) {
  Start({"-s"});
  ASSERT_TRUE(WaitForLog("LuSync is running ...")) << Log();
  auto status = daemon_.Interrupt();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0);
  // Compared whole, not as a prefix: any log text that leaked to the output would fail this.
  EXPECT_EQ(Process()->Output(), "Running LuSync in standalone mode!\n");

  const std::string log = Log();
  EXPECT_NE(log.find("User pressed 'Ctrl-C', stopping lusync normally ..."), std::string::npos) << log;
  EXPECT_NE(log.find("LuSync shutdown gracefully!"), std::string::npos) << log;
  // Every line is one record with its local time stamp and some text: no
  // blank lines, no bare stamps.
  const boost::regex stamp(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\]: \S.*)");
  std::istringstream lines(log);
  std::string line;
  int stamped = 0;
  while (std::getline(lines, line)) {
    // regex_match must cover the entire line. A stamp followed by ": " and nothing else fails at
    // \S, and an empty line fails at the opening bracket.
    EXPECT_TRUE(boost::regex_match(line, stamp)) << "[" << line << "]";
    ++stamped;
  }
  // An empty log would skip the loop and pass unchecked; this lower bound prevents that.
  EXPECT_GE(stamped, 4);
}

TEST_F(RunningDaemonTest, TerminationEndsAtOnceWithStatusOne) {
  Start({"-s"});
  ASSERT_TRUE(WaitForLog("LuSync is running ..."));
  Process()->SendSignal(SIGTERM);
  auto status = daemon_.Wait(20s);
  ASSERT_TRUE(status);
  // The daemon handles SIGTERM itself: it logs "Killed!" and exits with 1, without the graceful
  // shutdown message that Ctrl-C produces.
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 1);
  EXPECT_NE(Log().find("Killed!"), std::string::npos);
  EXPECT_EQ(Log().find("LuSync shutdown gracefully!"), std::string::npos);
}

TEST_F(RunningDaemonTest, SecondStartOnTheSameDayEmptiesTheLog) {
  test::TempDir unused;
  // No daemon has run yet, and ofstream does not create directories. Without this the old line
  // would never reach the disk and the last check would prove nothing.
  std::filesystem::create_directories(std::filesystem::path(LogPath()).parent_path());
  { std::ofstream(LogPath()) << "old line that must go\n"; }
  Start({"-s"});
  ASSERT_TRUE(WaitForLog("LuSync is running ..."));
  ASSERT_TRUE(daemon_.Interrupt());
  EXPECT_EQ(Log().find("old line that must go"), std::string::npos);
}

TEST_F(RunningDaemonTest, CommandLineOverridesAreWrittenAtEveryStart) {
  // A failed ASSERT inside RunOnce returns from RunOnce alone; this wrapper ends the test as well,
  // before settings of a broken run are compared.
  ASSERT_NO_FATAL_FAILURE(
      RunOnce({"-s", "--base-url", "http://Host/API", "--provider", "PandaStream", "--concurrent", "5"}));
  EXPECT_EQ(Setting("com.lurna.api.base-url"), "http://host/api");
  EXPECT_EQ(Setting("com.lurna.lusync.provider"), "pandastream");
  EXPECT_EQ(Setting("com.lurna.lusync.concurrent"), "5");
  EXPECT_EQ(Setting("com.lurna.player.subtitles-lang"), "eng");
  // The last daemon to leave takes the shared memory with it.
  EXPECT_TRUE(test::StoreSegments(daemon_.store_prefix()).empty());

  // Without the options the URL and provider go back to their defaults; a
  // worker count without digits leaves the stored one.
  ASSERT_NO_FATAL_FAILURE(RunOnce({"-s", "--concurrent", "abc"}));
  EXPECT_EQ(Setting("com.lurna.api.base-url"), kDefaultApiBaseUrl);
  EXPECT_EQ(Setting("com.lurna.lusync.provider"), "default");
  // This 5 comes from the first run, so the setting outlived that process. Leaving the option out,
  // as the next run does, resets it to 3 instead.
  EXPECT_EQ(Setting("com.lurna.lusync.concurrent"), "5");
  ASSERT_NO_FATAL_FAILURE(RunOnce({"-s"}));
  EXPECT_EQ(Setting("com.lurna.lusync.concurrent"), "3");
  EXPECT_NE(Log().find("Initializing LuConfigManager ..."), std::string::npos);
}

TEST_F(RunningDaemonTest, TraceLogNeverShowsThePasswordOrTheToken) {
  // The plain password and the token share the marker "5ec7e7", so one search of the log covers
  // both. The scrambled form is searched for separately.
  const std::string stored_password = ScramblePassword("5ec7e7-pw");
  daemon_.SetSetting("com.lurna.account.password", stored_password);
  daemon_.SetSetting("com.lurna.account.active.token", "5ec7e7-tok");
  daemon_.SetSetting("com.lurna.account.email", "me@example.com");
  // The saved account tries to log in; nothing answers there.
  ASSERT_NO_FATAL_FAILURE(RunOnce(
      {"-s", "--trace", "--base-url", "http://127.0.0.1:" + std::to_string(test::FreeLoopbackPort()) + "/api"}));
  const std::string log = Log();
  // These matches prove that the dump took place and included the account; otherwise the absence
  // checks below would also pass on an empty log.
  EXPECT_NE(log.find("DUMP CONFDATA"), std::string::npos) << log;
  EXPECT_NE(log.find("\"com.lurna.account.password\": \"***\""), std::string::npos) << log;
  EXPECT_NE(log.find("me@example.com"), std::string::npos) << log;
  EXPECT_EQ(log.find("5ec7e7"), std::string::npos) << log;
  EXPECT_EQ(log.find(stored_password), std::string::npos) << log;
  // A failed login keeps the saved account.
  EXPECT_EQ(Setting("com.lurna.account.password"), stored_password);
}

// The daemon gives up by itself here, so RunProgram can wait for its end. It gets the fixture's
// directory as APPDATA, which lets Log() read what this run wrote.
TEST_F(RunningDaemonTest, StoreThatCannotOpenEndsWithStatus255) {
  // A name the system refuses for shared memory.
  auto result =
      test::RunProgram(Lusyncd(), {"-s"}, {{"APPDATA", daemon_.dir().path()},
                                             {"LUSYNC_TEST_STORE_PREFIX", "bad/name"},
                                             {"LUSYNC_TEST_GUARD_SUFFIX", daemon_.store_prefix()}});
  EXPECT_TRUE(result.status.exited);
  EXPECT_EQ(result.status.code, 255);
  // The reason is found in the log, so logging has to be working before the store is opened.
  EXPECT_NE(Log().find("ERROR: Cannot initialize LuConfigManager!"), std::string::npos) << Log();
  EXPECT_EQ(Log().find("LuSync is running"), std::string::npos);
}

}  // namespace
}  // namespace LURNA
