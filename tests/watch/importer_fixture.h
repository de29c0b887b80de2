#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "watch/recording_sink.h"
#include "watch/watch_folder_importer.h"
#include "support/captured_log.h"
#include "support/temp_dir.h"
#include "support/test_clocks.h"

namespace LURNA::test {

// True once `done` holds; false after 20 s. For reports that arrive on the
// watcher's thread, which has no hook to wait on.
inline bool Eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

inline void WriteFile(const std::string& path, const std::string& content = "media") {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << content;
}

// An importer of its own over a recording sink, with a clock the test moves.
// The clock starts below the 5 s cadence, so that the background workers
// make no pass until a test moves it; tests run cache passes themselves.
class ImporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    media_ = temp_.Join("media");
    std::filesystem::create_directories(media_);
  }

  void Start() { ASSERT_TRUE(importer_->Init(&sink_, nullptr, nullptr)); }
  // Adds a folder and waits for its first scan.
  void AddAndScan(const std::string& path) {
    ASSERT_TRUE(importer_->AddWatchFolder(path)) << log_.All();
    ASSERT_TRUE(importer_->WaitForFirstScansForTest(std::chrono::seconds(20)));
  }
  [[nodiscard]] WatchFolder Record(const std::string& path) {
    WatchFolder record;
    EXPECT_TRUE(importer_->FindWatchFolder(path, record)) << path;
    return record;
  }
  // Moves the clock on and waits until the rescanner and the cache
  // processor have both ended their pass of that time. A pass not waited
  // for runs whenever its thread gets a processor, on a loaded machine
  // well into the test's next steps (handing over files the test is about
  // to move, or taking a retry a step early).
  void PassesAt(int64_t now) {
    now_.store(now);
    ASSERT_TRUE(Eventually([&] {
      return importer_->RescanPassedAtForTest() >= SteadyAt(now) && importer_->CachePassedAtForTest() >= SteadyAt(now);
    })) << "no passes at " << now;
  }

  TempDir temp_;
  TempDir appdata_;
  ScopedEnv env_{"APPDATA", appdata_.path()};
  CapturedLog log_{7};
  std::string media_;
  std::atomic<int64_t> now_{3};
  RecordingSink sink_;
  std::unique_ptr<WatchFolderImporter> importer_ =
      std::make_unique<WatchFolderImporter>(WallFrom(now_), SteadyFrom(now_));
};

}  // namespace LURNA::test
