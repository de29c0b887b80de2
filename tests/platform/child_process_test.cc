#include "platform/child_process.h"

#include <gtest/gtest.h>

#include <csignal>

namespace LURNA::platform {
namespace {

using namespace std::chrono_literals;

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
  options.env = {{"LUSYNC_SET", "yes"}, {"HOME", std::nullopt}};
  options.working_directory = "/tmp";
  auto child = Shell("echo \"$LUSYNC_SET:${HOME-unset}:$(pwd)\"", options);
  ASSERT_TRUE(child->Wait(10s));
  EXPECT_EQ(child->Output(), "yes:unset:/tmp\n");
}

TEST(ChildProcessTest, TimeoutThenSignal) {
  auto child = Shell("sleep 30");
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
  pthread_sigmask(SIG_BLOCK, &set, &old);
  auto child = Shell("sleep 30");
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  child->SendSignal(SIGINT);
  auto status = child->Wait(10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGINT);
}

TEST(ChildProcessTest, MissingProgramIsAnError) {
  ProcessOptions options;
  options.argv = {"/nonexistent/program"};
  std::string error;
  EXPECT_EQ(ChildProcess::Start(options, &error), nullptr);
  EXPECT_NE(error.find("/nonexistent/program"), std::string::npos);
}

}  // namespace
}  // namespace LURNA::platform
