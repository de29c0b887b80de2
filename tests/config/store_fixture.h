#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/config_manager_impl.h"
#include "platform/child_process.h"
#include "support/captured_log.h"
#include "support/config_store.h"
#include "support/daemon_runner.h"
#include "support/temp_dir.h"

namespace LURNA {

// The process's store (under a prefix of this test process) over a fresh
// application-data folder, and peers: config_peer processes on the same
// store. Every test leaves the store and removes what shared memory is left.
class StoreTest : public ::testing::Test {
 protected:
  StoreTest() {
    Store().SetLockTimeoutForTest(ScopedTimedLock::kDefaultTimeout);
    Store().SetNotificationIntervalForTest(250);
  }
  ~StoreTest() override {
    Store().Shutdown();
    test::RemoveStoreSegments(Prefix());
  }

  // Segment names are fixed for a process, so every test of it uses one prefix.
  static const std::string& Prefix() {
    static const std::string prefix = test::UniqueStorePrefix();
    return prefix;
  }
  static ConfigManagerImpl& Store() { return ConfigManagerImpl::Instance(); }
  static std::string Queue(const std::string& name) { return Prefix() + "_" + name; }
  static ConfigOptions Options(const std::string& queue = "main") {
    ConfigOptions options = GetGlobalConfigOptions(Queue(queue));
    options.shared_memory_prefix = Prefix();
    return options;
  }
  [[nodiscard]] std::string FilePath() const { return dir_.Join("LURNA/Common/conf/LURNA_GLOBAL_CONFIG.conf"); }
  [[nodiscard]] std::string FileText() const { return test::ReadFile(FilePath()); }
  // The file's "Settings" as an object (empty when the file does not parse).
  [[nodiscard]] JsonObject FileSettings() const {
    Json file;
    JsonObject settings;
    if (file.LoadFromFile(FilePath())) JsonObject(file).GetObject("Settings", settings);
    return settings;
  }
  [[nodiscard]] std::string FileValue(const std::string& key) const {
    std::string value = "<missing>";
    FileSettings().GetString(key, value);
    return value;
  }
  [[nodiscard]] std::string Flag(const std::string& name) const { return dir_.Join("flag-" + name); }

  [[nodiscard]] std::vector<std::string> PeerArgs(const std::string& queue, const std::vector<std::string>& commands,
                                                  const std::vector<std::string>& options = {}) const {
    std::vector<std::string> args{"--prefix", Prefix(), "--queue", Queue(queue)};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), commands.begin(), commands.end());
    return args;
  }
  // Runs a peer to its end.
  test::RunResult RunPeer(const std::string& queue, const std::vector<std::string>& commands,
                          const std::vector<std::string>& options = {}) const {
    return test::RunProgram(test::BinPath("config_peer"), PeerArgs(queue, commands, options),
                            {{"APPDATA", dir_.path()}});
  }
  // Starts a peer; Wait() on it collects its output.
  std::unique_ptr<platform::ChildProcess> StartPeer(const std::string& queue, const std::vector<std::string>& commands,
                                                    const std::vector<std::string>& options = {}) const {
    platform::ProcessOptions process;
    process.argv = {test::BinPath("config_peer")};
    auto args = PeerArgs(queue, commands, options);
    process.argv.insert(process.argv.end(), args.begin(), args.end());
    process.env = {{"APPDATA", dir_.path()}};
    std::string error;
    auto child = platform::ChildProcess::Start(process, &error);
    EXPECT_NE(child, nullptr) << error;
    return child;
  }
  static bool WaitForFile(const std::string& path) {
    return test::WaitFor([&] { return std::filesystem::exists(path); }, std::chrono::seconds(10));
  }

  test::TempDir dir_;
  test::ScopedEnv appdata_{"APPDATA", dir_.path()};
};

}  // namespace LURNA
