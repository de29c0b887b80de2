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

  // The steps below return whether they did what they say, for
  // ASSERT_TRUE: a test goes no further than a failed step.
  [[nodiscard]] ::testing::AssertionResult Start() {
    if (importer_->Init(&sink_, nullptr, nullptr)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the importer did not start:\n" << log_.All();
  }
  // Adds a folder and waits for its first scan.
  [[nodiscard]] ::testing::AssertionResult AddAndScan(const std::string& path) {
    if (!importer_->AddWatchFolder(path)) return ::testing::AssertionFailure() << path << " not added:\n" << log_.All();
    if (!importer_->WaitForFirstScansForTest(std::chrono::seconds(20))) {
      return ::testing::AssertionFailure() << "no first scan of " << path;
    }
    return ::testing::AssertionSuccess();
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
  [[nodiscard]] ::testing::AssertionResult PassesAt(int64_t now) {
    now_.store(now);
    if (Eventually([&] { return importer_->PassesEndedAtForTest(SteadyAt(now)); })) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no passes at " << now;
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
