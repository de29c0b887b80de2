// Links in and to watch folders: one record per file whichever spelling
// reaches it, and links followed only where the user put them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <filesystem>
#include <string>
#include <vector>

#include "watch/importer_fixture.h"
#include "support/other_user.h"
#include "support/own_namespace.h"

namespace fs = std::filesystem;

namespace LURNA::test {
namespace {

using namespace std::chrono_literals;

// A watch folder added as a link (Films -> disk/films): every way to its
// files through the target's spelling hands each file over once, under
// the spelling the folder was added with.
class LinkedFolderTest : public ImporterTest {
 protected:
  void SetUp() override {
    ImporterTest::SetUp();
    target_ = temp_.Join("disk/films");
    linked_ = temp_.Join("Films");
    for (const char* name : {"a.mkv", "b.mkv", "sub/c.mkv"}) WriteFile(target_ + "/" + name);
    fs::create_symlink(target_, linked_);
    Start();
    AddAndScan(linked_);
    importer_->ProcessCacheForTest();
    ASSERT_EQ(sink_.FilesAdded(), 3u) << log_.All();
  }

  // Every hand-over so far was made under the link's spelling: one record
  // per file, however often it was handed over.
  void ExpectOneRecordPerFile(const std::string& how) {
    SCOPED_TRACE(how);
    const std::vector<std::string> added = sink_.Paths("file+");
    const std::set<std::string> records(added.begin(), added.end());
    const std::set<std::string> expected = {linked_ + "/a.mkv", linked_ + "/b.mkv", linked_ + "/sub/c.mkv"};
    EXPECT_EQ(records, expected);
    for (const std::string& path : sink_.Paths("dir+")) {
      EXPECT_FALSE(path.starts_with(target_)) << path;
    }
  }

  std::string target_;
  std::string linked_;
};

TEST_F(LinkedFolderTest, TheTargetsSpellingNamesTheFilesOfTheLinkedFolder) {
  struct Case {
    std::string given;
    std::string spelled;
  };
  fs::create_symlink(temp_.Join("disk"), temp_.Join("disk-link"));
  const std::vector<Case> cases = {
      {target_, linked_},
      {target_ + "/sub/c.mkv", linked_ + "/sub/c.mkv"},
      {target_ + "/sub/../a.mkv", linked_ + "/a.mkv"},
      {temp_.Join("disk-link/films/b.mkv"), linked_ + "/b.mkv"},
      {linked_ + "/a.mkv", linked_ + "/a.mkv"},
      {temp_.Join("disk/other.mkv"), temp_.Join("disk/other.mkv")},
  };
  for (const Case& c : cases) EXPECT_EQ(importer_->WatchSpelling(c.given), c.spelled) << c.given;
}

TEST_F(LinkedFolderTest, ScansAndFilesGivenInTheTargetsSpellingAreRecordedOnce) {
  // A scan asked for by the target's spelling walks the watch folder.
  EXPECT_EQ(importer_->StartScanOnce(target_), 0);
  ASSERT_TRUE(importer_->WaitForScansForTest(20s)) << log_.All();
  EXPECT_EQ(log_.Count("scan of " + linked_ + " finished"), 2u) << log_.All();
  EXPECT_EQ(importer_->CacheSizeForTest(), 3u);
  importer_->ProcessCacheForTest();
  ExpectOneRecordPerFile("a requested scan");

  // A walk of a folder inside it, by the target's spelling.
  EXPECT_EQ(importer_->ScanWatchFolder(target_ + "/sub"), 1);
  EXPECT_TRUE(importer_->IsCachedForTest(linked_ + "/sub/c.mkv"));
  importer_->ProcessCacheForTest();
  ExpectOneRecordPerFile("a walk inside it");

  // One file, through the target and through a link to the disk above it.
  fs::create_symlink(temp_.Join("disk"), temp_.Join("disk-link"));
  EXPECT_TRUE(importer_->AddMediaFile(target_ + "/a.mkv"));
  EXPECT_TRUE(importer_->AddMediaFile(temp_.Join("disk-link/films/b.mkv")));
  EXPECT_TRUE(importer_->IsCachedForTest(linked_ + "/a.mkv"));
  EXPECT_TRUE(importer_->IsCachedForTest(linked_ + "/b.mkv"));
  EXPECT_EQ(importer_->CacheSizeForTest(), 2u);
  importer_->ProcessCacheForTest();
  ExpectOneRecordPerFile("files added");
  EXPECT_EQ(Record(linked_).num_total, 3);
}

// The disk above the target, given as it is or through a link, would walk
// the linked folder's files under a second spelling: refused, nothing changes.
TEST_F(LinkedFolderTest, AFolderHoldingTheLinkedFolderOnlyThroughItsTargetIsRefused) {
  fs::create_symlink(temp_.Join("disk"), temp_.Join("disk-link"));
  for (const std::string& parent : {temp_.Join("disk"), temp_.Join("disk-link")}) {
    SCOPED_TRACE(parent);
    const size_t refused = log_.Count("it holds watch folder " + linked_ + " through a link");
    EXPECT_FALSE(importer_->AddWatchFolder(parent));
    EXPECT_FALSE(importer_->AddWatchFolderMerging(parent));
    EXPECT_EQ(log_.Count("it holds watch folder " + linked_ + " through a link"), refused + 1) << log_.All();
    std::vector<WatchFolder> folders;
    ASSERT_EQ(importer_->GetWatchFolders(folders), 1);
    EXPECT_EQ(folders[0].path, linked_);
  }
  EXPECT_TRUE(sink_.Paths("delete").empty());
  ASSERT_TRUE(importer_->WaitForFirstScansForTest(20s));
  importer_->ProcessCacheForTest();
  ExpectOneRecordPerFile("a parent refused");

  // The folder above both the link and its target holds the link by its
  // own spelling, but its walk would name the films by the target's:
  // refused too. Walked on request, it records each film once, under the
  // watch folder's spelling.
  const size_t refused = log_.Count("it holds watch folder " + linked_ + " through a link");
  EXPECT_FALSE(importer_->AddWatchFolder(temp_.path()));
  EXPECT_EQ(log_.Count("it holds watch folder " + linked_ + " through a link"), refused + 1) << log_.All();
  EXPECT_EQ(importer_->ScanWatchFolder(temp_.path()), 3);
  EXPECT_EQ(importer_->CacheSizeForTest(), 3u);
  importer_->ProcessCacheForTest();
  ExpectOneRecordPerFile("the parent of the link and its target");
  std::vector<WatchFolder> folders;
  ASSERT_EQ(importer_->GetWatchFolders(folders), 1);
  EXPECT_EQ(folders[0].path, linked_);
}

// A watch folder seen through bind mounts (in the test's own mount
// namespace) is one folder: adding a bind of it, a folder inside a bind, or
// a bind of the disk above it is refused with the ERROR naming the watch
// folder; a scan or a file asked for through a bind works on the watch
// folder's own spelling, and every file is handed over once, under it.
TEST_F(ImporterTest, AFolderSeenThroughBindMountsIsOneWatchFolder) {
  if (!InOwnNamespace()) return RunInOwnNamespace({"-U", "-r", "-m"});
  const std::string films = temp_.Join("disk/films");
  for (const char* name : {"a.mkv", "b.mkv", "sub/c.mkv"}) WriteFile(films + "/" + name);
  const std::string bind1 = temp_.Join("bind1");
  const std::string bind2 = temp_.Join("bind2");
  const std::string disk_bind = temp_.Join("disk-bind");
  std::string error;
  for (const auto& [source, target] : {std::pair{films, bind1}, {films, bind2}, {temp_.Join("disk"), disk_bind}}) {
    fs::create_directories(target);
    if (!BindMount(source, target, &error)) GTEST_SKIP() << "no bind mount can be made here: " << error;
  }
  Start();
  AddAndScan(films);
  importer_->ProcessCacheForTest();
  ASSERT_EQ(sink_.FilesAdded(), 3u) << log_.All();

  struct Case {
    std::string given;
    std::string error;
  };
  const Case cases[] = {
      {bind1, "ERROR: watchfolder exists! path: " + films},
      {bind2, "ERROR: watchfolder exists! path: " + films},
      {bind1 + "/sub", "ERROR: cannot add watchfolder! inside watch folder " + films + ": " + bind1 + "/sub"},
      {disk_bind, "ERROR: cannot add watchfolder! it holds watch folder " + films},
  };
  for (const Case& c : cases) {
    const size_t before = log_.Count(c.error);
    EXPECT_FALSE(importer_->AddWatchFolder(c.given)) << c.given;
    EXPECT_EQ(log_.Count(c.error), before + 1) << c.given << "\n" << log_.All();
  }
  std::vector<WatchFolder> folders;
  ASSERT_EQ(importer_->GetWatchFolders(folders), 1);
  EXPECT_EQ(folders[0].path, films);

  const size_t scans = log_.Count("scan of " + films + " finished");
  EXPECT_EQ(importer_->StartScanOnce(bind1), 0);
  ASSERT_TRUE(importer_->WaitForScansForTest(20s)) << log_.All();
  EXPECT_EQ(log_.Count("scan of " + films + " finished"), scans + 1) << log_.All();
  importer_->ProcessCacheForTest();
  EXPECT_EQ(importer_->ScanWatchFolder(disk_bind), 3);
  importer_->ProcessCacheForTest();
  EXPECT_TRUE(importer_->AddMediaFile(bind2 + "/a.mkv"));
  EXPECT_TRUE(importer_->AddMediaFile(disk_bind + "/films/sub/c.mkv"));
  EXPECT_TRUE(importer_->IsCachedForTest(films + "/a.mkv"));
  EXPECT_TRUE(importer_->IsCachedForTest(films + "/sub/c.mkv"));
  importer_->ProcessCacheForTest();

  const std::vector<std::string> added = sink_.Paths("file+");
  const std::set<std::string> records(added.begin(), added.end());
  EXPECT_EQ(records, (std::set<std::string>{films + "/a.mkv", films + "/b.mkv", films + "/sub/c.mkv"}));
  for (const std::string& path : sink_.Paths("dir+")) {
    for (const std::string& other : {bind1, bind2, disk_bind + "/"}) EXPECT_FALSE(path.starts_with(other)) << path;
  }
  EXPECT_EQ(Record(films).num_total, 3);
}

// In a folder others may write to, a link is followed only when it is the
// user's own: another user's link to a file of ours elsewhere is skipped.
TEST_F(ImporterTest, AnotherUsersLinkInAWatchFolderIsSkipped) {
  if (!CanActAsOtherUser()) GTEST_SKIP() << "needs root to act as another user";
  const std::string secret = temp_.Join("private/passwd");
  const std::string mine = temp_.Join("private/mine.mkv");
  WriteFile(secret, "root:x:0:0");
  WriteFile(mine);
  ASSERT_EQ(::chmod(temp_.path().c_str(), 0711), 0);
  ASSERT_EQ(::chmod(media_.c_str(), 01777), 0);
  ASSERT_TRUE(MakeLinkAsOtherUser(secret, media_ + "/Passwd (2000).mkv"));
  fs::create_symlink(mine, media_ + "/Mine (2001).mkv");
  Start();
  AddAndScan(media_);
  EXPECT_TRUE(importer_->IsCachedForTest(media_ + "/Mine (2001).mkv"));
  EXPECT_FALSE(importer_->IsCachedForTest(media_ + "/Passwd (2000).mkv"));
  EXPECT_EQ(log_.Count("skipped, a link of another user: " + media_ + "/Passwd (2000).mkv"), 1u) << log_.All();

  // Made while watched, and asked for by name: skipped as well.
  ASSERT_TRUE(MakeLinkAsOtherUser(secret, media_ + "/Later (2002).mkv"));
  fs::create_symlink(mine, media_ + "/Mine Later (2003).mkv");
  ASSERT_TRUE(Eventually([&] { return importer_->IsCachedForTest(media_ + "/Mine Later (2003).mkv"); }));
  EXPECT_FALSE(importer_->AddMediaFile(media_ + "/Later (2002).mkv"));
  EXPECT_FALSE(importer_->AddMediaFile(media_ + "/Passwd (2000).mkv"));
  // Their link to a folder of ours, on the way to a file: skipped as well.
  ASSERT_TRUE(MakeLinkAsOtherUser(temp_.Join("private"), media_ + "/Theirs"));
  EXPECT_FALSE(importer_->AddMediaFile(media_ + "/Theirs/mine.mkv"));
  EXPECT_EQ(log_.Count("skipped, a link of another user: " + media_ + "/Theirs/mine.mkv"), 1u) << log_.All();
  importer_->ProcessCacheForTest();
  const std::vector<std::string> expected = {media_ + "/Mine (2001).mkv", media_ + "/Mine Later (2003).mkv"};
  std::vector<std::string> added = sink_.Paths("file+");
  std::sort(added.begin(), added.end());
  EXPECT_EQ(added, expected);
}

}  // namespace
}  // namespace LURNA::test
