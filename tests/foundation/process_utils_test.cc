/*
 * Runs real programs to check how commands are started, waited for, killed and reaped. RunCommand
 * either waits and reports the exit status, or returns at once and leaves the child to
 * CommandReaper, which enforces the time limit and ends its waits in Shutdown. Small shell scripts
 * report back through files in a temporary directory, so the tests follow a child by its pid
 * instead of guessing at timing. The rest covers output that replaces a file only on success, the
 * search for a running program, and opening a target through xdg-open.
 */
#include "foundation/process_utils.h"

#include <gtest/gtest.h>

#include <boost/algorithm/string/case_conv.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "foundation/command_reaper.h"
#include "foundation/request_handler.h"
#include "platform/process_info.h"
#include "support/captured_log.h"
#include "support/temp_dir.h"
#include "support/thread_helpers.h"

namespace LURNA {
namespace {

using namespace std::chrono_literals;

// One call and its outcome. Success and output are separate: a program that prints "partial" and
// exits with 3 fails, yet its output is still returned.
struct CommandCase {
  const char* name;
  std::string program;
  std::vector<std::string> arguments;
  bool capture;
  bool expected_result;
  std::string expected_output;
};

TEST(RunCommandTest, ResultFollowsTheExitStatusAndOutputIsCaptured) {
  const CommandCase cases[] = {
      {"captures stdout", "/bin/echo", {"hello"}, true, true, "hello\n"},
      {"found in PATH", "echo", {"from", "path"}, true, true, "from path\n"},
      {"prints nothing", "/bin/true", {}, true, true, ""},
      {"stderr is not output", "/bin/sh", {"-c", "echo err >&2"}, true, true, ""},
      {"non-zero exit fails", "/bin/sh", {"-c", "echo partial; exit 3"}, true, false, "partial\n"},
      {"killed by a signal fails", "/bin/sh", {"-c", "kill -9 $$"}, true, false, ""},
      {"zero byte cuts the output", "/usr/bin/printf", {"ab\\000cd"}, true, true, "ab"},
      {"missing program fails", "/nonexistent/program", {}, true, false, ""},
      {"wait without capture", "/bin/sh", {"-c", "echo dropped; exit 0"}, false, true, ""},
      {"wait without capture, failing", "/bin/false", {}, false, false, ""},
      // Each argument reaches the program as one word, uninterpreted.
      {"no shell between", "/usr/bin/printf", {"%s|", "a b", "$(id)", "`id`", "\"q\"", "*"}, true, true,
       "a b|$(id)|`id`|\"q\"|*|"},
  };
  for (const auto& c : cases) {
    // Filled beforehand, because the call must replace the old text even when the program cannot
    // start or its output is not captured.
    std::string output = "stale";
    EXPECT_EQ(RunCommand(c.program, c.arguments, output, c.capture, true), c.expected_result) << c.name;
    EXPECT_EQ(output, c.expected_output) << c.name;
  }
}

TEST(RunCommandTest, FailuresAreLogged) {
  test::CapturedLog log;
  std::string output;
  (void)RunCommand("/nonexistent/program", {}, output, true, true);
  (void)RunCommand("/bin/sh", {"-c", "exit 4"}, output, true, true);
  EXPECT_TRUE(log.Contains("[RunCommand] cannot start /nonexistent/program")) << log.All();
  EXPECT_TRUE(log.Contains("/bin/sh exited with status 4")) << log.All();
}

TEST(RunCommandTest, TimeoutKillsTheChild) {
  test::TempDir dir;
  test::CapturedLog log;
  std::string output;
  const std::string pid_file = dir.Join("pid");
  // exec lets sleep take over the shell's pid, so the number in the file is that of the process
  // the time limit must kill. The 30 seconds far outlast the 200 ms.
  EXPECT_FALSE(RunCommand("/bin/sh", {"-c", "echo $$ > \"$0\"; exec sleep 30", pid_file}, output, true, true, 200ms));
  EXPECT_TRUE(log.Contains("still runs after 200 ms; killed")) << log.All();
  // No polling is needed: RunCommand has returned, so the script had its 200 ms to write the file.
  const int pid = std::atoi(test::ReadFile(pid_file).c_str());
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(platform::IsProcessAlive(pid));
}

// Whether /proc still lists the process, as it does a zombie nobody reaped.
bool InProcessTable(int pid) { return std::filesystem::exists("/proc/" + std::to_string(pid)); }

// Polls because the program starts on its own time. atoi gives 0 for empty text, which counts as
// "not yet"; if the wait runs out, the failure is recorded and 0 is returned.
int ReadPid(const std::string& path) {
  int pid = 0;
  EXPECT_TRUE(test::WaitUntil([&] {
    pid = std::atoi(test::ReadFile(path).c_str());
    return pid > 0;
  })) << path;
  return pid;
}

// A program that writes its pid, then runs until the test creates `go`.
std::vector<std::string> WaitForGo(const test::TempDir& dir) {
  // The pid is written under another name and then moved, so a reader does not see half a number.
  // The three paths arrive as $0, $1 and $2. The file `done` appears only if the loop ended by
  // itself, which tells a normal end from a kill.
  return {"-c", "echo $$ > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"; while [ ! -e \"$1\" ]; do sleep 0.01; done; touch \"$2\"",
          dir.Join("pid"), dir.Join("go"), dir.Join("done")};
}

// Every reaper thread is joined at the end, as the daemon's shutdown does.
class RunCommandWithoutWaitTest : public ::testing::Test {
 protected:
  // A grace period of zero keeps a failed test from waiting on a program whose `go` was not
  // created.
  void TearDown() override { CommandReaper::Instance().Shutdown(0ms); }
};

TEST_F(RunCommandWithoutWaitTest, ReturnsWhileTheProgramRunsAndReapsIt) {
  // Run with and without the request queues, since reaping must not depend on their having been
  // started.
  for (const bool queues_started : {false, true}) {
    if (queues_started) {
      ASSERT_TRUE(RequestHandler::Instance().Start(1));
    }
    test::TempDir dir;
    std::string output = "stale";
    // The program cannot end before the test creates `go`; a RunCommand
    // that waited would return only when the time limit killed it.
    ASSERT_TRUE(RunCommand("/bin/sh", WaitForGo(dir), output, false, false, 10s)) << queues_started;
    EXPECT_EQ(output, "");
    const int pid = ReadPid(dir.Join("pid"));
    ASSERT_TRUE(platform::IsProcessAlive(pid)) << "RunCommand waited for the program, queues started: " << queues_started;
    // Alive and not done: the program is still in its loop although RunCommand has returned.
    EXPECT_FALSE(std::filesystem::exists(dir.Join("done"))) << queues_started;
    // Releases the program; from here on it ends by itself.
    dir.WriteFile("go", "");
    EXPECT_TRUE(test::WaitUntil([&] { return std::filesystem::exists(dir.Join("done")); })) << queues_started;
    // Reaped: no zombie stays in the process table.
    EXPECT_TRUE(test::WaitUntil([&] { return !InProcessTable(pid); })) << queues_started;
    // The count may drop a moment after the process has gone, hence another wait.
    EXPECT_TRUE(test::WaitUntil([] { return CommandReaper::Instance().Running() == 0; }));
    if (queues_started) RequestHandler::Instance().Stop();
  }
}

TEST_F(RunCommandWithoutWaitTest, TheTimeLimitStillKills) {
  test::TempDir dir;
  test::CapturedLog log;
  std::string output;
  // `go` is not created in this test, so only the time limit can end the program.
  ASSERT_TRUE(RunCommand("/bin/sh", WaitForGo(dir), output, false, false, 100ms));
  const int pid = ReadPid(dir.Join("pid"));
  EXPECT_TRUE(test::WaitUntil([&] { return !InProcessTable(pid); }));
  // Waited for separately, so the test does not rely on whether the log line or the end of the
  // process comes first.
  EXPECT_TRUE(test::WaitUntil([&] { return log.Contains("/bin/sh still runs after 100 ms; killed"); })) << log.All();
  EXPECT_FALSE(std::filesystem::exists(dir.Join("done")));
}

TEST_F(RunCommandWithoutWaitTest, ShutdownEndsEveryWaitAndJoinsItsThreads) {
  test::CapturedLog log;
  std::string output;
  // A program that ends within the grace period is not killed.
  test::TempDir quick;
  ASSERT_TRUE(RunCommand("/bin/sh", WaitForGo(quick), output, false, false, 60s));
  const int quick_pid = ReadPid(quick.Join("pid"));
  quick.WriteFile("go", "");
  // The grace period is an upper bound: `go` exists, so the program ends soon and Shutdown returns
  // then. The checks below do not poll, because the child must already be reaped when it returns.
  CommandReaper::Instance().Shutdown(60s);
  EXPECT_TRUE(std::filesystem::exists(quick.Join("done")));
  EXPECT_FALSE(InProcessTable(quick_pid));
  EXPECT_FALSE(log.Contains("killed")) << log.All();

  // One that would run on is killed and reaped once the grace period is over.
  test::TempDir slow;
  ASSERT_TRUE(RunCommand("/bin/sh", WaitForGo(slow), output, false, false, 60s));
  const int slow_pid = ReadPid(slow.Join("pid"));
  // Counts children still being waited for; the one from the first part must be gone from it.
  EXPECT_EQ(CommandReaper::Instance().Running(), 1u);
  CommandReaper::Instance().Shutdown(0ms);
  EXPECT_EQ(CommandReaper::Instance().Running(), 0u);
  EXPECT_FALSE(InProcessTable(slow_pid));
  // Exactly one kill in a log that covers both shutdowns, so the first program did not add one.
  EXPECT_EQ(log.Count("/bin/sh still runs at shutdown; killed"), 1u) << log.All();

  // The reaper takes children again afterwards.
  test::TempDir again;
  ASSERT_TRUE(RunCommand("/bin/sh", WaitForGo(again), output, false, false, 60s));
  const int pid = ReadPid(again.Join("pid"));
  again.WriteFile("go", "");
  EXPECT_TRUE(test::WaitUntil([&] { return !InProcessTable(pid); }));
}

TEST(RunCommandToFileTest, WritesOnSuccessAndKeepsTheOldFileOnFailure) {
  test::TempDir dir;
  const std::string target = dir.WriteFile("out.txt", "old");
  // The program prints before it fails, so the old text survives only if output does not go
  // straight into the target.
  EXPECT_FALSE(RunCommandToFile("/bin/sh", {"-c", "echo partial; exit 1"}, target));
  EXPECT_EQ(test::ReadFile(target), "old");
  EXPECT_TRUE(RunCommandToFile("/bin/echo", {"new"}, target));
  EXPECT_EQ(test::ReadFile(target), "new\n");
  EXPECT_FALSE(RunCommandToFile("/nonexistent/program", {}, target));
  EXPECT_EQ(test::ReadFile(target), "new\n");
  // Counts what is left after one success and two failures: the target should be the only entry.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u) << "no temporary file is left behind";
}

TEST(IsProcessRunningTest, MatchesTheProgramFileNameExactly) {
  // The test's own program is the one process certain to be running, and its file name is taken
  // from the kernel's link.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").filename().string();
  struct {
    std::string name;
    bool expected;
  } cases[] = {
      {self, true},
      {boost::algorithm::to_upper_copy(self), false},
      {"/proc/self/exe", false},
      {"no-such-program-lusync", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsProcessRunning(c.name), c.expected) << "'" << c.name << "'";
}

// A stand-in xdg-open first in PATH: records its arguments, exits with `code`.
class ShellOpenTest : public ::testing::Test {
 protected:
  // The script writes its arguments one per line next to itself, where Opened() finds them. A
  // later call replaces the script with one that has another exit status.
  void Install(int code) {
    const std::string script = dir_.WriteFile(
        "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/opened\"\nexit " + std::to_string(code) + "\n");
    // The file must be executable, or the search through PATH would not run it.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }
  [[nodiscard]] std::string Opened() const { return test::ReadFile(dir_.Join("opened")); }

  test::TempDir dir_;
  // Declared after dir_ because members are initialised in that order and the path is needed here.
  // The system directories stay in PATH since the script itself calls dirname.
  test::ScopedEnv path_{"PATH", dir_.path() + ":/usr/bin:/bin"};
};

TEST_F(ShellOpenTest, ResultFollowsTheShellNumbering) {
  const struct {
    int exit_code;
    // As with ShellExecute, a value above 32 means success, so only exit status 0 gives 33. Of the
    // failures, 3 becomes 31 and 40 becomes 32, while 1, 2 and 4 are passed on as they are.
    int expected;
  } cases[] = {{0, 33}, {1, 1}, {2, 2}, {3, 31}, {4, 4}, {40, 32}};
  for (const auto& c : cases) {
    Install(c.exit_code);
    EXPECT_EQ(ShellOpen("/tmp/file $(x).txt"), c.expected) << "exit " << c.exit_code;
    // The dollar sign and the space arrive unchanged and as one argument, so no shell has read the
    // name.
    EXPECT_EQ(Opened(), "/tmp/file $(x).txt\n") << "exit " << c.exit_code;
  }
}

TEST_F(ShellOpenTest, LeadingDashIsNotAnOption) {
  Install(0);
  EXPECT_EQ(ShellOpen("--help"), 33);
  // The added "./" still names the same file but no longer looks like an option to the opener.
  EXPECT_EQ(Opened(), "./--help\n");
}

TEST_F(ShellOpenTest, MissingOpenerGivesZero) {
  // Nothing was installed in this test and the system directories are left out, so no xdg-open can
  // be found.
  test::ScopedEnv empty_path("PATH", dir_.path());
  EXPECT_EQ(ShellOpen("https://example.com/"), 0);
}

}  // namespace
}  // namespace LURNA
