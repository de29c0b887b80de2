// The importer on folders given in many spellings, folders inside folders,
// links, and many scans asked for at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>

#include "watch/importer_fixture.h"
#include "watch/watch_folder_linux.h"
#include "support/special_files.h"
#include "support/thread_helpers.h"

namespace fs = std::filesystem;

namespace LURNA::test {
namespace {

using namespace std::chrono_literals;

// Every spelling of a folder names the one record, whichever command gives it.
TEST_F(ImporterTest, EverySpellingOfAFolderNamesOneRecord) {
  fs::create_directories(media_ + "/c");
  fs::create_symlink(media_, temp_.Join("link"));
  const std::vector<std::string> spellings = {
      media_ + "/", media_ + "//", "/" + media_, media_ + "/.", media_ + "/./", media_ + "/c/..",
      temp_.Join("/") + "/media", temp_.Join("link")};
  ASSERT_TRUE(Start());
  for (const auto& spelling : spellings) {
    SCOPED_TRACE(spelling);
    ASSERT_TRUE(AddAndScan(media_));
    const size_t refused = log_.Count("ERROR: watchfolder exists! path: " + media_);
    EXPECT_FALSE(importer_->AddWatchFolder(spelling)) << "a second record of the same folder";
    EXPECT_EQ(log_.Count("ERROR: watchfolder exists! path: " + media_), refused + 1) << log_.All();

    // Asked for in any spelling, a scan walks the one record's path.
    sink_.Clear();
    EXPECT_EQ(importer_->StartScanOnce(spelling), 0);
    // Its end, not the save of its counters that comes before the last one.
    ASSERT_TRUE(importer_->WaitForScansForTest(20s));
    if (spelling != temp_.Join("link")) {
      EXPECT_EQ(sink_.Calls()[0].path, media_);
    }

    EXPECT_TRUE(importer_->DelWatchFolder(spelling));
    std::vector<WatchFolder> folders;
    EXPECT_EQ(importer_->GetWatchFolders(folders), 0) << "removed through another spelling";
  }
  // Given in its normal form, it is stored in that form.
  ASSERT_TRUE(importer_->AddWatchFolder(media_ + "/c/../"));
  ASSERT_TRUE(importer_->WaitForFirstScansForTest(20s));
  std::vector<WatchFolder> folders;
  ASSERT_EQ(importer_->GetWatchFolders(folders), 1);
  EXPECT_EQ(folders[0].path, media_);

  // Relative paths mean nothing to a daemon: refused.
  for (const std::string relative : {"media", "./media", "../media", ""}) {
    EXPECT_FALSE(importer_->AddWatchFolder(relative)) << relative;
    EXPECT_FALSE(importer_->DelWatchFolder(relative)) << relative;
    EXPECT_EQ(importer_->StartScanOnce(relative), -1) << relative;
  }
}

// Folders stored in another spelling are watched in the one spelling, which
// replaces the stored one; a stored relative path means nothing and is left.
TEST_F(ImporterTest, StoredSpellingsAreMadeNormalAtStart) {
  fs::create_directories(temp_.Join("other"));
  for (const std::string& stored : {media_ + "/./", temp_.Join("other"), std::string("relative/media")}) {
    WatchFolder folder;
    folder.path = stored;
    folder.status = "WATCHING";
    sink_.AddWatchFolder(folder);
  }
  ASSERT_TRUE(Start());
  ASSERT_TRUE(importer_->WaitForFirstScansForTest(20s));
  std::vector<WatchFolder> folders;
  ASSERT_EQ(importer_->GetWatchFolders(folders), 2);
  EXPECT_EQ(folders[0].path, media_);
  EXPECT_EQ(folders[1].path, temp_.Join("other"));
  EXPECT_EQ(sink_.Paths("delete"), std::vector<std::string>{media_ + "/./"});
  EXPECT_EQ(log_.Count("ERROR: stored watch folder is no absolute path, not watched: relative/media"), 1u)
      << log_.All();
}

// A parent added over watched folders takes them over: every file belongs to
// one folder and is counted once.
TEST_F(ImporterTest, AParentFolderTakesOverTheFoldersInsideIt) {
  WriteFile(media_ + "/a.mkv");
  for (const char* name : {"b.mkv", "c.mkv", "d.mp3", "e.mp3"}) WriteFile(media_ + "/child/" + name);
  fs::create_directories(media_ + "/other");
  ASSERT_TRUE(Start());
  ASSERT_TRUE(AddAndScan(media_ + "/child"));
  ASSERT_TRUE(AddAndScan(media_ + "/other"));
  ASSERT_EQ(Record(media_ + "/child").num_total, 4);

  sink_.Clear();
  ASSERT_TRUE(AddAndScan(media_));
  EXPECT_EQ(sink_.Paths("delete"), (std::vector<std::string>{media_ + "/child", media_ + "/other"}));
  std::vector<WatchFolder> folders;
  ASSERT_EQ(importer_->GetWatchFolders(folders), 1);
  EXPECT_EQ(folders[0].path, media_);
  EXPECT_EQ(Record(media_).num_total, 5);
  EXPECT_EQ(Record(media_).num_queued, 5);

  importer_->ProcessCacheForTest();
  const WatchFolder record = Record(media_);
  EXPECT_EQ(record.num_queued, 0);
  EXPECT_EQ(record.num_imported, 5);
  EXPECT_EQ(importer_->GetImportProgress().ToJsonString(),
            R"({ "total_media_files": 5, "processed_media_files": { "total": 5 }, "unknown_media_files": 0 })");
  EXPECT_EQ(sink_.FilesAdded(), 5u);

  // Files that arrive later belong to the parent alone.
  WriteFile(media_ + "/child/f.mkv");
  ASSERT_TRUE(Eventually([&] { return importer_->IsCachedForTest(media_ + "/child/f.mkv"); }));
  importer_->ProcessCacheForTest();
  EXPECT_EQ(sink_.FileAddedCount(media_ + "/child/f.mkv"), 1);
  EXPECT_EQ(Record(media_).num_total, 6);
  EXPECT_EQ(Record(media_).num_imported, 6);

  // A folder reached through a link counts as the folder it leads to.
  fs::create_symlink(media_ + "/child", temp_.Join("child-link"));
  EXPECT_FALSE(importer_->AddWatchFolder(temp_.Join("child-link")));
  EXPECT_EQ(log_.Count("ERROR: cannot add watchfolder! inside watch folder " + media_ + ": " +
                       temp_.Join("child-link")),
            1u)
      << log_.All();
}

// A parent whose tree needs more watches than allowed takes over the folder
// inside it and is watched in part: its scan imports everything, the
// folders left unwatched are watched once the limit allows and scanned for
// what arrived meanwhile. (The kernel's own limit: limit_test.cc.)
TEST_F(ImporterTest, AParentOverTheWatchLimitIsWatchedInPartAndCompletedLater) {
  fs::create_directories(media_ + "/child");
  for (int i = 0; i < 5; ++i) WriteFile(media_ + "/d" + std::to_string(i) + "/first.mkv");
  ASSERT_TRUE(Start());
  ASSERT_TRUE(AddAndScan(media_ + "/child"));
  auto* watcher = dynamic_cast<CWatchFolder_Linux*>(importer_->WatcherForTest());
  watcher->SetWatchLimitForTest(3);
  ASSERT_TRUE(AddAndScan(media_));
  EXPECT_EQ(sink_.Paths("delete"), std::vector<std::string>{media_ + "/child"});
  EXPECT_EQ(log_.Count(media_ + " is watched in part: 4 directories are not watched, the inotify watch limit "
                                "(fs.inotify.max_user_watches) is reached"),
            1u)
      << log_.All();
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(importer_->IsCachedForTest(media_ + "/d" + std::to_string(i) + "/first.mkv")) << i;
  }

  // Written into every folder: one is watched. A marker in the watched root
  // comes after all of them.
  for (int i = 0; i < 5; ++i) WriteFile(media_ + "/d" + std::to_string(i) + "/second.mkv");
  WriteFile(media_ + "/marker.mkv");
  ASSERT_TRUE(Eventually([&] { return importer_->IsCachedForTest(media_ + "/marker.mkv"); }));
  // Cached, or handed over by the cache processor once the clock moved.
  auto seconds_cached = [&] {
    int cached = 0;
    for (int i = 0; i < 5; ++i) {
      const std::string file = media_ + "/d" + std::to_string(i) + "/second.mkv";
      cached += importer_->IsCachedForTest(file) || sink_.FileAddedCount(file) > 0;
    }
    return cached;
  };
  EXPECT_EQ(seconds_cached(), 1);

  // Still at the limit a minute later: nothing changes.
  ASSERT_TRUE(PassesAt(63));
  EXPECT_EQ(seconds_cached(), 1);
  watcher->SetWatchLimitForTest(-1);
  ASSERT_TRUE(PassesAt(123));
  EXPECT_EQ(seconds_cached(), 5) << log_.All();
  EXPECT_EQ(log_.Count(media_ + ": 4 directories the inotify watch limit left out are watched now"), 1u)
      << log_.All();
  EXPECT_EQ(log_.Count("are watched now"), 1u) << log_.All();
  EXPECT_EQ(watcher->MissingWatches(watcher->FindWatchId(media_)), 0u);
  // Cached, or already handed over by the pass the clock's move started.
  const std::string third = media_ + "/d4/third.mkv";
  WriteFile(third);
  EXPECT_TRUE(Eventually([&] { return importer_->IsCachedForTest(third) || sink_.FileAddedCount(third) > 0; }));
}

// A folder given through a link is watched where it leads and recorded,
// scanned and reported under the path the user gave; inside it a link to a
// file is a file, a link to a folder is not followed.
TEST_F(ImporterTest, ALinkedFolderIsWatchedWhereItLeadsUnderThePathGiven) {
  const std::string target = temp_.Join("disk/films");
  const std::string linked = temp_.Join("Films");
  WriteFile(target + "/first.mkv");
  WriteFile(temp_.Join("elsewhere/outside.mkv"));
  WriteFile(temp_.Join("elsewhere/deep/inner.mkv"));
  fs::create_symlink(target, linked);
  fs::create_symlink(temp_.Join("elsewhere/outside.mkv"), target + "/outside-link.mkv");
  fs::create_symlink(temp_.Join("elsewhere/deep"), target + "/deep-link");
  ASSERT_TRUE(Start());
  ASSERT_TRUE(AddAndScan(linked));
  EXPECT_EQ(Record(linked).num_total, 2) << "first.mkv and the link to a file";
  EXPECT_TRUE(importer_->IsCachedForTest(linked + "/first.mkv"));
  EXPECT_TRUE(importer_->IsCachedForTest(linked + "/outside-link.mkv"));
  EXPECT_FALSE(importer_->IsCachedForTest(linked + "/deep-link/inner.mkv"));
  importer_->ProcessCacheForTest();
  EXPECT_EQ(Record(linked).num_imported, 2);
  EXPECT_EQ(sink_.FileAddedCount(linked + "/outside-link.mkv"), 1);

  // New entries arrive under the link's path; new links to folders are not walked.
  WriteFile(target + "/second.mkv");
  fs::create_symlink(temp_.Join("elsewhere"), target + "/later-link");
  fs::create_symlink(temp_.Join("elsewhere/outside.mkv"), target + "/later-file-link.mkv");
  ASSERT_TRUE(Eventually([&] { return importer_->IsCachedForTest(linked + "/second.mkv"); }));
  ASSERT_TRUE(Eventually([&] { return importer_->IsCachedForTest(linked + "/later-file-link.mkv"); }));
  importer_->ProcessCacheForTest();
  EXPECT_EQ(sink_.FileAddedCount(linked + "/second.mkv"), 1);
  EXPECT_EQ(sink_.FileAddedCount(linked + "/later-file-link.mkv"), 1);
  EXPECT_FALSE(importer_->IsCachedForTest(linked + "/later-link/outside.mkv"));
  const auto dirs = sink_.Paths("dir+");
  EXPECT_EQ(std::count(dirs.begin(), dirs.end(), linked + "/later-link"), 0);

  // Stored and loaded again at the next start.
  importer_->Shutdown();
  ASSERT_TRUE(importer_->Init(nullptr, nullptr, nullptr));
  ASSERT_TRUE(importer_->WaitForFirstScansForTest(20s));
  EXPECT_EQ(Record(linked).status, "SCANNED");
}

// Lets blocked threads pass one at a time. Thread-safe.
class Permits {
 public:
  void Give() {
    std::lock_guard lock(mutex_);
    ++permits_;
    cv_.notify_all();
  }
  void GiveAll() {
    std::lock_guard lock(mutex_);
    permits_ = 1 << 20;
    cv_.notify_all();
  }
  void Take() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return permits_ > 0; });
    --permits_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int permits_ = 0;
};

// Many scans asked for at once: at most two run, the others wait in order,
// a folder waiting is not queued again, one being scanned once more.
TEST_F(ImporterTest, RequestedScansAreBoundedOrderedAndNeverDoubled) {
  constexpr int kFolders = 30;
  std::vector<std::string> folders;
  for (int i = 0; i < kFolders; ++i) {
    folders.push_back(temp_.Join("scan" + std::to_string(100 + i)));
    fs::create_directories(folders.back());
  }
  ASSERT_TRUE(Start());
  // Shared with the hook, and opened whatever the test's end, so that no
  // scan waits for ever on a failure.
  auto permits = std::make_shared<Permits>();
  sink_.SetDirAddedHook([permits](const std::string&) { permits->Take(); });
  struct OpenAtEnd {
    std::shared_ptr<Permits> permits;
    ~OpenAtEnd() { permits->GiveAll(); }
  } open_at_end{permits};
  auto started = [&] {
    std::vector<std::string> paths;
    for (const auto& call : sink_.Calls()) {
      if (call.what == "status" && call.value == "SCANNING") paths.push_back(call.path);
    }
    return paths;
  };
  const int before = ThreadCountOfThisProcess();

  // The first two start and hold; the rest wait in the order asked.
  for (const auto& folder : folders) importer_->StartScanOnce(folder);
  ASSERT_TRUE(Eventually([&] { return started().size() == 2; }));

  // 300 requests at once, for running and waiting folders alike.
  std::vector<std::thread> clients;
  for (int t = 0; t < 10; ++t) {
    clients.emplace_back([&, t] {
      for (int i = 0; i < 30; ++i) importer_->StartScanOnce(folders[(t * 30 + i) % kFolders]);
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_LE(ThreadCountOfThisProcess(), before + WatchFolderImporter::kMaxRequestedScans);

  // One scan ends at a time: the next one asked for starts in its place.
  for (int i = 2; i < kFolders; ++i) {
    permits->Give();
    ASSERT_TRUE(Eventually([&] { return started().size() == static_cast<size_t>(i + 1); })) << i;
    EXPECT_EQ(started().back(), folders[i]) << "in the order asked";
  }
  // The two being scanned when they were asked for again go once more,
  // last. In either order: a permit goes to whichever held scan takes it,
  // so one of the first two may still run (and its folder wait) until now.
  permits->GiveAll();
  ASSERT_TRUE(importer_->WaitForScansForTest(20s));
  std::vector<std::string> all = started();
  ASSERT_EQ(all.size(), static_cast<size_t>(kFolders + 2));
  const std::set<std::string> last_two = {all[kFolders], all[kFolders + 1]};
  EXPECT_EQ(last_two, (std::set<std::string>{folders[0], folders[1]}));
  EXPECT_EQ(sink_.Paths("save").size(), static_cast<size_t>(kFolders + 2));
  std::sort(all.begin(), all.end());
  std::vector<std::string> expected = folders;
  expected.insert(expected.end(), {folders[0], folders[1]});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(all, expected) << "each waiting folder scanned once";
}

}  // namespace
}  // namespace LURNA::test
