// The real importer over the real library on a messy disk: only what can be
// read gets a row, what is counted is what can be imported, and nothing on
// the disk holds up a scan, a logout or a shutdown.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "watch/watch_folder_importer.h"
#include "library_fixture.h"
#include "support/hostile_tree.h"
#include "support/test_clocks.h"
#include "support/special_files.h"
#include "support/thread_helpers.h"
#include "support/time_bounds.h"

namespace fs = std::filesystem;

namespace LURNA {
namespace {

using namespace std::chrono_literals;

// A name with its control characters visible, for failure messages.
std::string Printable(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    if (c < 0x20 || c >= 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

class MessyDiskTest : public test::LibraryFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(LibraryFixture::SetUp());
    ASSERT_TRUE(LogIn());
    ASSERT_TRUE(CreateDb());
  }
  void TearDown() override {
    importer_.reset();
    LibraryFixture::TearDown();
  }

  // Adds the folder, waits for its first scan and hands over what it cached.
  [[nodiscard]] ::testing::AssertionResult AddAndImport(const std::string& folder) {
    if (!importer_->AddWatchFolder(folder)) return ::testing::AssertionFailure() << folder << " was not added";
    if (!importer_->WaitForFirstScansForTest(50s)) return ::testing::AssertionFailure() << "no first scan";
    for (int pass = 0; pass < 2; ++pass) importer_->ProcessCacheForTest();
    return ::testing::AssertionSuccess();
  }

  std::atomic<int64_t> now_{3};
  std::unique_ptr<WatchFolderImporter> importer_ =
      std::make_unique<WatchFolderImporter>(test::WallFrom(now_), test::SteadyFrom(now_));
};

TEST_F(MessyDiskTest, OnlyReadableRegularFilesGetRowsAndNothingHangs) {
  const std::string root = dir_.Join("media");
  test::HostileTree tree(root, dir_.Join("outside"));
  ASSERT_TRUE(importer_->Init(library_.get(), nullptr, nullptr));
  // Bounded: a pipe or a device read by the scan would hold it for ever.
  ::testing::AssertionResult added = ::testing::AssertionFailure();
  test::FinishWithin(60s, "the first scan and import of a messy folder", [&] { added = AddAndImport(root); });
  ASSERT_TRUE(added);

  for (const auto& entry : tree.entries()) {
    EXPECT_EQ(library_->HasFile(root + "/" + entry.name), entry.imported) << Printable(entry.name);
  }
  const int expected = static_cast<int>(tree.ImportedPaths().size());
  JsonObject counts;
  ASSERT_TRUE(library_->GetLibraryCounts(counts));
  int rows = -1;
  counts.GetInt("total", rows);
  EXPECT_EQ(rows, expected) << counts.ToJsonString();

  // What is counted is exactly what can be imported: the progress reaches 100%.
  WatchFolder record;
  ASSERT_TRUE(importer_->FindWatchFolder(root, record));
  EXPECT_EQ(record.num_total, expected);
  EXPECT_EQ(record.num_imported, expected);
  EXPECT_EQ(record.num_queued, 0);

  // A logout while a scan of the tree runs, the pipe still in it.
  importer_->StartScanOnce(root);
  const auto start = std::chrono::steady_clock::now();
  test::FinishWithin(30s, "a logout during a scan", [&] {
    importer_->Shutdown();
    library_->CloseDatabase();
  });
  EXPECT_LT(std::chrono::steady_clock::now() - start, test::Bound(2s));
  if (!tree.devices_made()) GTEST_SKIP() << test::kNoDeviceReason;
}

// A watch folder that is a link is recorded, scanned and imported under the
// path the user gave, and stays watched at the next login.
TEST_F(MessyDiskTest, ALinkedWatchFolderKeepsItsPathAndSurvivesALogin) {
  const std::string target = dir_.Join("disk/Films");
  const std::string linked = dir_.Join("media");
  dir_.WriteFile("disk/Films/Heat (1995).mkv", std::string(4096, 'h'));
  fs::create_symlink(target, linked);
  ASSERT_TRUE(importer_->Init(library_.get(), nullptr, nullptr));
  ASSERT_TRUE(AddAndImport(linked));
  EXPECT_TRUE(library_->HasFile(linked + "/Heat (1995).mkv"));
  EXPECT_FALSE(library_->HasFile(target + "/Heat (1995).mkv"));

  importer_->Shutdown();
  ASSERT_TRUE(importer_->Init(library_.get(), nullptr, nullptr));
  ASSERT_TRUE(importer_->WaitForFirstScansForTest(50s));
  std::vector<WatchFolder> folders;
  ASSERT_EQ(importer_->GetWatchFolders(folders), 1);
  EXPECT_EQ(folders[0].path, linked);
  EXPECT_EQ(folders[0].status, "SCANNED");

  // New files arrive under the link's path.
  dir_.WriteFile("disk/Films/Ronin (1998).mkv", std::string(4096, 'r'));
  ASSERT_TRUE(WaitUntil([&] { return importer_->IsCachedForTest(linked + "/Ronin (1998).mkv"); }));
  importer_->ProcessCacheForTest();
  EXPECT_TRUE(library_->HasFile(linked + "/Ronin (1998).mkv"));
}

}  // namespace
}  // namespace LURNA
