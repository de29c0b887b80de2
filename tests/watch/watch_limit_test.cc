// The kernel's limit of inotify watches, lowered for this test's own user
// namespace: a tree over it is watched in part, what is watched is
// imported, and what was left out is watched and scanned once the limit
// allows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "watch/importer_fixture.h"
#include "support/own_namespace.h"

namespace fs = std::filesystem;

namespace LURNA::test {
namespace {

// The watches this test's user may make, for its own namespace only.
bool SetWatchLimit(int limit) {
  std::ofstream out("/proc/sys/user/max_inotify_watches");
  out << limit;
  out.flush();
  return static_cast<bool>(out);
}

TEST_F(ImporterTest, OverTheKernelsWatchLimitWhatIsWatchedIsImportedAndTheRestFollowsOnceItAllows) {
  if (!InOwnNamespace()) return RunInOwnNamespace({"-U", "-r"});
  if (!SetWatchLimit(4)) GTEST_SKIP() << "the inotify watch limit cannot be lowered here";
  for (int i = 0; i < 10; ++i) WriteFile(media_ + "/d" + std::to_string(i) + "/first.mkv");
  fs::create_directories(temp_.Join("outside/show/s1"));
  WriteFile(temp_.Join("outside/show/e0.mkv"));
  WriteFile(temp_.Join("outside/show/s1/e1.mkv"));
  // As the library: new directories are known, their files come from the watch.
  sink_.SetHasDir(true);
  auto seen = [&](const std::string& path) {
    return importer_->IsCachedForTest(path) || sink_.FileAddedCount(path) > 0;
  };
  auto settled = [&](int round) {
    const std::string marker = media_ + "/marker" + std::to_string(round) + ".mkv";
    WriteFile(marker);
    return Eventually([&] { return seen(marker); });
  };
  ASSERT_TRUE(Start());

  // The root and three of its ten folders are watched; the scan finds everything.
  ASSERT_TRUE(AddAndScan(media_));
  EXPECT_EQ(log_.Count(media_ + " is watched in part: 7 directories are not watched, the inotify watch limit "
                                "(fs.inotify.max_user_watches) is reached"),
            1u)
      << log_.All();
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(seen(media_ + "/d" + std::to_string(i) + "/first.mkv")) << i;
  for (int i = 0; i < 10; ++i) WriteFile(media_ + "/d" + std::to_string(i) + "/second.mkv");
  ASSERT_TRUE(settled(0));
  int watched = 0;
  for (int i = 0; i < 10; ++i) watched += seen(media_ + "/d" + std::to_string(i) + "/second.mkv");
  EXPECT_EQ(watched, 3);

  // A tree moved in with room for one more watch: the folder watched gives
  // its files, the one inside it waits.
  ASSERT_TRUE(SetWatchLimit(5));
  fs::rename(temp_.Join("outside/show"), media_ + "/show");
  ASSERT_TRUE(settled(1));
  EXPECT_TRUE(seen(media_ + "/show/e0.mkv"));
  EXPECT_FALSE(seen(media_ + "/show/s1/e1.mkv"));
  EXPECT_GE(log_.Count("the inotify watch limit (fs.inotify.max_user_watches) is reached"), 2u) << log_.All();

  // Raised: the next look watches what was left out and scans it.
  ASSERT_TRUE(SetWatchLimit(1000));
  ASSERT_TRUE(PassesAt(10));
  EXPECT_TRUE(seen(media_ + "/show/s1/e1.mkv"));
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(seen(media_ + "/d" + std::to_string(i) + "/second.mkv")) << i;
  // One line with the count, none per directory.
  EXPECT_EQ(log_.Count(media_ + ": 8 directories the inotify watch limit left out are watched now"), 1u) << log_.All();
  EXPECT_EQ(log_.Count("are watched now"), 1u) << log_.All();
  WriteFile(media_ + "/d9/third.mkv");
  WriteFile(media_ + "/show/s1/e2.mkv");
  EXPECT_TRUE(Eventually([&] { return seen(media_ + "/d9/third.mkv") && seen(media_ + "/show/s1/e2.mkv"); }));
}

}  // namespace
}  // namespace LURNA::test
