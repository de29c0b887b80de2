/*
 * Starts real programs through ChildProcess and checks what comes back: captured output, exit code
 * or ending signal, and start failures. Start gives either a child or null with an error text;
 * Wait then gives a status, or nothing when the time runs out. The tests rely on a POSIX shell,
 * sleep and echo being installed.
 */
#include "platform/child_process.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

namespace LURNA::platform {
namespace {

using namespace std::chrono_literals;

// Replaces argv in its own copy of the options, so a caller sets everything but the command.
std::unique_ptr<ChildProcess> Shell(const std::string& script, ProcessOptions options = {}) {
  options.argv = {"/bin/sh", "-c", script};
  std::string error;
  auto child = ChildProcess::Start(options, &error);
  EXPECT_NE(child, nullptr) << error;
  return child;
}

TEST(ChildProcessTest, CapturesOutputAndExitCode) {
  auto child = Shell("echo out; echo err >&2; exit 3");
  auto status = child->Wait(10s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 3);
  EXPECT_EQ(child->Output(), "out\n");
  EXPECT_EQ(child->ErrorOutput(), "err\n");
}

TEST(ChildProcessTest, EnvironmentAndWorkingDirectory) {
  ProcessOptions options;
  // A variable without a value is removed from the child's environment. ${HOME-unset} tells this
  // from an empty one, since it falls back only when HOME is not set.
  options.env = {{"LUSYNC_SET", "yes"}, {"HOME", std::nullopt}};
  options.working_directory = "/tmp";
  auto child = Shell("echo \"$LUSYNC_SET:${HOME-unset}:$(pwd)\"", options);
  ASSERT_TRUE(child->Wait(10s));
  EXPECT_EQ(child->Output(), "yes:unset:/tmp\n");
}

TEST(ChildProcessTest, TimeoutThenSignal) {
  auto child = Shell("sleep 30");
  // A wait that times out leaves the child running, so it can still be signalled and waited for
  // again.
  EXPECT_FALSE(child->Wait(100ms));
  EXPECT_TRUE(child->SendSignal(SIGTERM));
  auto status = child->Wait(10s);
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->exited);
  EXPECT_EQ(status->signal, SIGTERM);
}

TEST(ChildProcessTest, ChildSignalsAreUnblocked) {
  // A parent that blocks SIGINT (as the daemon does) must not pass that on.
  sigset_t set, old;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  // A signal mask is inherited across fork and exec, so it has to be in place while Start runs.
  // The old mask is restored before the assertion, which could leave the test early.
  pthread_sigmask(SIG_BLOCK, &set, &old);
  // sleep itself, not through a shell: a shell waiting for its child would
  // outlive the signal.
  ProcessOptions options;
  options.argv = {"/bin/sleep", "30"};
  std::string error;
  auto child = ChildProcess::Start(options, &error);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_NE(child, nullptr) << error;
  child->SendSignal(SIGINT);
  auto status = child->Wait(10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGINT);
}

TEST(ChildProcessTest, StandardOutputIntoAFileAndPathSearch) {
  const std::string folder = ::testing::TempDir() + "/child_process_stdout_" + std::to_string(::getpid());
  std::filesystem::create_directories(folder);
  ProcessOptions options;
  options.argv = {"echo", "to file"};
  options.search_path = true;
  options.stdout_file = folder + "/out";
  std::string error;
  auto child = ChildProcess::Start(options, &error);
  ASSERT_NE(child, nullptr) << error;
  ASSERT_TRUE(child->Wait(10s));
  std::ifstream in(options.stdout_file);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "to file");
  // Exactly 0600: masking with all drops the type bits and keeps the permissions of every class of
  // user.
  EXPECT_EQ(std::filesystem::status(options.stdout_file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // A link planted at the output path is not followed.
  std::filesystem::create_symlink(folder + "/elsewhere", folder + "/link");
  options.stdout_file = folder + "/link";
  EXPECT_EQ(ChildProcess::Start(options, &error), nullptr);
  // The link dangles, so opening through it would have created the file elsewhere.
  EXPECT_FALSE(std::filesystem::exists(folder + "/elsewhere"));
  std::filesystem::remove_all(folder);
}

TEST(ChildProcessTest, MissingProgramIsAnError) {
  ProcessOptions options;
  options.argv = {"/nonexistent/program"};
  std::string error;
  // A program that cannot be executed fails in Start itself and not through a later exit code.
  EXPECT_EQ(ChildProcess::Start(options, &error), nullptr);
  EXPECT_NE(error.find("/nonexistent/program"), std::string::npos);
}

}  // namespace
}  // namespace LURNA::platform
