/*
 * Runs the current test a second time in a child started through unshare, and offers the mount
 * helpers that the second run uses. An environment variable marks the child, and the parent turns
 * the child's output and exit status into its own skip, failure or pass.
 */
#include "support/own_namespace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "platform/child_process.h"

namespace LURNA::test {
namespace {

// Set only in the child's environment; without it the child would start yet another child.
constexpr char kMarker[] = "LUSYNC_TEST_IN_NAMESPACE";
// The test's own exit status for "skipped" is read from its output.
constexpr char kSkipped[] = "[  SKIPPED ]";

// True only for exit status 0 within 30 seconds. Otherwise `error`, which may be null, gets the
// start error, the tool's error output or a fixed text.
bool RunTool(std::vector<std::string> argv, std::string* error) {
  platform::ProcessOptions options;
  options.argv = std::move(argv);
  std::string start_error;
  auto process = platform::ChildProcess::Start(options, &start_error);
  if (!process) {
    if (error != nullptr) *error = start_error;
    return false;
  }
  const auto status = process->Wait(std::chrono::seconds(30));
  if (status && status->exited && status->code == 0) return true;
  if (error != nullptr) *error = process->ErrorOutput().empty() ? "no exit status 0" : process->ErrorOutput();
  return false;
}

}  // namespace

bool InOwnNamespace() {
  const char* value = std::getenv(kMarker);
  return value != nullptr && std::string(value) == "1";
}

void RunInOwnNamespace(const std::vector<std::string>& unshare_flags) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  ASSERT_NE(info, nullptr);
  std::error_code ec;
  // Resolved here because inside unshare the same link would name unshare itself.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  ASSERT_FALSE(ec) << ec.message();
  platform::ProcessOptions options;
  options.argv = {"/usr/bin/unshare"};
  options.argv.insert(options.argv.end(), unshare_flags.begin(), unshare_flags.end());
  options.argv.push_back(self);
  // Suite Mounts and test Full give --gtest_filter=Mounts.Full, so the child runs that test alone.
  options.argv.push_back(std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name());
  options.env.emplace_back(kMarker, "1");
  std::string error;
  auto process = platform::ChildProcess::Start(options, &error);
  if (!process) GTEST_SKIP() << "no unshare here: " << error;
  const auto status = process->Wait(std::chrono::seconds(240));
  ASSERT_TRUE(status) << "the test in its own namespace did not end\n" << process->Output();
  // Checked before the exit status, since a failed unshare would otherwise count as a failed test.
  if (process->ErrorOutput().starts_with("unshare:")) {
    GTEST_SKIP() << "no namespace of our own can be made here: " << process->ErrorOutput();
  }
  // A skipped test also exits with 0 and would pass here if its output were not searched.
  if (process->Output().find(kSkipped) != std::string::npos) {
    GTEST_SKIP() << "skipped in its own namespace:\n" << process->Output();
  }
  EXPECT_TRUE(status->exited && status->code == 0) << "in its own namespace:\n"
                                                   << process->Output() << process->ErrorOutput();
}

bool MountTmpfs(const std::string& dir, const std::string& size, std::string* error) {
  // A tmpfs has no device, so "lusync-test" is just the source name shown in the mount table.
  return RunTool({"/bin/mount", "-t", "tmpfs", "-o", "size=" + size, "lusync-test", dir}, error);
}

bool Unmount(const std::string& dir, std::string* error) { return RunTool({"/bin/umount", dir}, error); }

bool BindMount(const std::string& source, const std::string& target, std::string* error) {
  return RunTool({"/bin/mount", "--bind", source, target}, error);
}

}  // namespace LURNA::test
