#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "cloud/cloud_manager.h"
#include "library/library_manager.h"
#include "library/pattern_manager.h"
#include "support/fake_cloud.h"
#include "support/temp_dir.h"
#include "transfer/upload_manager.h"

namespace LURNA::test {

// One fake cloud and one settings store per test suite; per test a fresh
// cloud client pointed at it (logged in unless the test says otherwise), the
// real pattern files, an upload manager without workers and a library
// manager over them, with its database in a temporary folder.
class LibraryFixture : public ::testing::Test {
 protected:
  static constexpr const char* kEmail = "lib@example.com";
  static constexpr const char* kPassword = "secret";

  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  // Helpers that can fail return whether they did, for ASSERT_TRUE: a test
  // goes no further than a failed step.
  // Logs in to the fake cloud and forgets the requests so far.
  [[nodiscard]] ::testing::AssertionResult LogIn();
  // library.db in the test's folder.
  [[nodiscard]] std::string DbPath() const { return dir_.Join("library.db"); }
  // Creates DbPath() through the library.
  [[nodiscard]] ::testing::AssertionResult CreateDb();
  // A file of `size` bytes whose content depends on `seed`, under the
  // test's media folder; its full path.
  std::string WriteMedia(const std::string& relative, size_t size = 4096, int seed = 0) const;

  static FakeCloud& Cloud() { return *cloud_; }
  // Polls `done` every 20 ms for at most `limit`.
  static bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60));
  // The media objects of every /media-library/add request so far, parsed;
  // with `min` > 0, once that many arrived (at most 10 s).
  static std::vector<JsonObject> AddedMedia(int min = 0);
  // Waits until the library has no description left to send (queued, in
  // flight or waiting for a retry).
  bool WaitUntilDescribed() {
    return WaitUntil([this] { return library_->SyncQueueSizeForTest() == 0; });
  }

  TempDir dir_;
  std::unique_ptr<CloudManager> client_;
  std::unique_ptr<PatternManager> patterns_;
  std::unique_ptr<UploadManager> uploads_;
  std::unique_ptr<LibraryManager> library_;

 private:
  static std::unique_ptr<FakeCloud> cloud_;
  static std::unique_ptr<TempDir> appdata_;
};

// `sqlite3 <db> <command>`'s standard output.
[[nodiscard]] std::string Sqlite3(const std::string& db, const std::string& command);
// `sqlite3 <db> <command>` as another process would run it, waiting up to
// 5 s for locks; its standard output followed by its errors.
[[nodiscard]] std::string OutsideSql(const std::string& db, const std::string& command);

}  // namespace LURNA::test
