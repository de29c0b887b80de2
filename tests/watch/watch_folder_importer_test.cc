#include "watch/watch_folder_importer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "watch/importer_fixture.h"
#include "watch/watch_folder_linux.h"
#include "platform/child_process.h"
#include "support/thread_helpers.h"

namespace fs = std::filesystem;

namespace LURNA::test {
namespace {

using namespace std::chrono_literals;

TEST_F(ImporterTest, AddWatchFolderRefusalsInOrder) {
  fs::create_directories(media_ + "/sub");
  fs::create_directories(temp_.Join(".hidden"));
  fs::create_directories(temp_.Join("watched/a"));
  fs::create_directories(temp_.Join("big/a/b"));
  fs::create_symlink("/etc", temp_.Join("etc-link"));
  WriteFile(temp_.Join("file.mkv"));
  Start();
  AddAndScan(media_);
  ASSERT_GT(importer_->WatcherForTest()->AddWatchFolder(temp_.Join("watched"), true), 0);

  struct Case {
    std::string path;
    std::string error;
  };
  const std::vector<Case> cases = {
      {temp_.Join("missing"), "ERROR: invalid directory! path: " + temp_.Join("missing")},
      {temp_.Join("file.mkv"), "ERROR: invalid directory! path: " + temp_.Join("file.mkv")},
      {temp_.Join("missing/sub"), "ERROR: invalid directory! path: " + temp_.Join("missing/sub")},
      {"media/relative", "ERROR: invalid directory! path: media/relative"},
      {"/", "ERROR: cannot add watchfolder! filtered folder"},
      {"/etc", "ERROR: cannot add watchfolder! filtered folder"},
      {temp_.Join("etc-link"), "ERROR: cannot add watchfolder! filtered folder"},
      {temp_.Join(".hidden"), "ERROR: cannot add watchfolder! filtered folder"},
      {media_ + "/sub", "ERROR: cannot add watchfolder! inside watch folder " + media_ + ": " + media_ + "/sub"},
      {media_ + "//sub", "ERROR: cannot add watchfolder! inside watch folder " + media_ + ": " + media_ + "/sub"},
      {media_, "ERROR: watchfolder exists! path: " + media_},
      {media_ + "/", "ERROR: watchfolder exists! path: " + media_},
      {media_ + "/sub/..", "ERROR: watchfolder exists! path: " + media_},
      {temp_.Join("watched"), "ERROR: watchfolder already exists!"},
  };
  for (const auto& c : cases) {
    const size_t errors = log_.Count("ERROR: ");
    const size_t this_error = log_.Count(c.error);
    EXPECT_FALSE(importer_->AddWatchFolder(c.path)) << c.path;
    EXPECT_EQ(log_.Count("ERROR: "), errors + 1) << c.path << "\n" << log_.All();
    EXPECT_EQ(log_.Count(c.error), this_error + 1) << c.path << "\n" << log_.All();
  }
  std::vector<WatchFolder> folders;
  EXPECT_EQ(importer_->GetWatchFolders(folders), 1);
  EXPECT_EQ(folders[0].path, media_);

  // A sibling is no nesting.
  fs::create_directories(temp_.Join("media2"));
  EXPECT_TRUE(importer_->AddWatchFolder(temp_.Join("media2")));
}

TEST_F(ImporterTest, FileWrittenByAnotherProcessIsHandedOverOnceAfterItIsClosed) {
  Start();
  AddAndScan(media_);
  const std::string film = media_ + "/film.mkv";
  const std::string go = temp_.Join("go");
  platform::ProcessOptions options;
  options.argv = {"/bin/sh", "-c",
                  "exec 3>\"$1\"; printf part1 >&3; while [ ! -e \"$2\" ]; do sleep 0.01; done; printf part2 >&3",
                  "sh", film, go};
  std::string error;
  auto writer = platform::ChildProcess::Start(options, &error);
  ASSERT_NE(writer, nullptr) << error;
  ASSERT_TRUE(Eventually([&] { return importer_->IsCachedForTest(film) && fs::file_size(film) > 0; }));

  importer_->ProcessCacheForTest();
  EXPECT_EQ(sink_.FileAddedCount(film), 0) << "the writer still holds it";

  WriteFile(go);
  ASSERT_TRUE(writer->Wait(10s));
  // Its closing is reported as well, and may come after a pass handed it
  // over: then the next pass finds it known.
  ASSERT_TRUE(Eventually([&] {
    importer_->ProcessCacheForTest();
    return sink_.FileAddedCount(film) >= 1 && !importer_->IsCachedForTest(film);
  }));
  for (const auto& call : sink_.Calls()) {
    if (call.what == "file+" && call.path == film) {
      EXPECT_NE(call.value, "retry");
    }
  }
  EXPECT_EQ(Record(media_).num_imported, 1);
  EXPECT_EQ(Record(media_).num_total, 1);
}

// An empty file is never handed over. While a writer holds it open it
// waits; once nobody writes it and it is still empty it is skipped, with
// one DEBUG line, so that the scan of its folder ends ("SCANNED", the file
// among those not recorded). Written later, it is imported.
TEST_F(ImporterTest, AnEmptyFileIsSkippedOnceSettledAndImportedOnceWritten) {
  const std::string empty = media_ + "/empty.mkv";
  const std::string held = media_ + "/held.mkv";
  WriteFile(empty, "");
  WriteFile(held, "");
  WriteFile(media_ + "/film.mkv");
  std::ofstream writer(held, std::ios::app);  // an empty file its writer still holds
  Start();
  AddAndScan(media_);
  importer_->ProcessCacheForTest();
  EXPECT_EQ(sink_.FileAddedCount(media_ + "/film.mkv"), 1);
  EXPECT_EQ(sink_.FileAddedCount(empty), 0);
  EXPECT_FALSE(importer_->IsCachedForTest(empty));
  EXPECT_EQ(log_.Count("skipped, an empty file: " + empty), 1u) << log_.All();
  EXPECT_TRUE(importer_->IsCachedForTest(held)) << "written to: it waits";
  EXPECT_EQ(Record(media_).status, "SCANNING");

  // Closed: skipped, and the scan is over. (The watch reports the write;
  // a file moved in after it is reported after it, so once that one is
  // cached the report of the close was taken.)
  writer.close();
  WriteFile(temp_.Join("after.mkv"));
  fs::rename(temp_.Join("after.mkv"), media_ + "/after.mkv");
  ASSERT_TRUE(Eventually([&] { return importer_->IsCachedForTest(media_ + "/after.mkv"); }));
  importer_->ProcessCacheForTest();
  EXPECT_FALSE(importer_->IsCachedForTest(held));
  EXPECT_EQ(log_.Count("skipped, an empty file: " + held), 1u) << log_.All();
  const WatchFolder record = Record(media_);
  EXPECT_EQ(record.status, "SCANNED");
  EXPECT_EQ(record.num_total, 4);
  EXPECT_EQ(record.num_imported, 2);
  EXPECT_EQ(record.num_unknown, 2);
  EXPECT_EQ(record.num_queued, 0);
  EXPECT_EQ(log_.Count("skipped, an empty file: " + empty), 1u) << "skipped once";

  WriteFile(empty, "now with content");
  ASSERT_TRUE(Eventually([&] { return importer_->IsCachedForTest(empty); }));
  importer_->ProcessCacheForTest();
  EXPECT_EQ(sink_.FileAddedCount(empty), 1);
  EXPECT_EQ(sink_.FileAddedCount(held), 0);
}

TEST_F(ImporterTest, WithoutLeasesAGrowingFileWaitsUntilItStopsChanging) {
  Start();
  AddAndScan(media_);
  dynamic_cast<CWatchFolder_Linux*>(importer_->WatcherForTest())->DisableLeasesForTest();
  const std::string part = media_ + "/episode.mkv";
  WriteFile(part, "chunk1");
  ASSERT_TRUE(Eventually([&] { return importer_->IsCachedForTest(part); }));

  importer_->ProcessCacheForTest();  // first look
  EXPECT_EQ(sink_.FileAddedCount(part), 0);
  std::ofstream(part, std::ios::app) << "chunk2";
  importer_->ProcessCacheForTest();  // changed since the first look
  EXPECT_EQ(sink_.FileAddedCount(part), 0);
  importer_->ProcessCacheForTest();  // unchanged
  EXPECT_EQ(sink_.FileAddedCount(part), 1);
}

// Files just cached are handed over at once, not at the next timed pass
// (the test's clock never moves). Where writers cannot be seen, such an
// early look is no first look: the file still needs two timed looks.
TEST_F(ImporterTest, FilesJustCachedAreHandedOverWithoutWaitingForTheNextPass) {
  Start();
  AddAndScan(media_);
  importer_->SetEarlyPassesForTest(true);
  const std::string film = media_ + "/film.mkv";
  WriteFile(film);
  // Its closing may be reported after a pass handed it over: the next pass
  // hands it over once more, and the sink finds it known.
  EXPECT_TRUE(Eventually([&] { return sink_.FileAddedCount(film) >= 1 && !importer_->IsCachedForTest(film); }))
      << log_.All();

  importer_->SetEarlyPassesForTest(false);
  dynamic_cast<CWatchFolder_Linux*>(importer_->WatcherForTest())->DisableLeasesForTest();
  const std::string part = media_ + "/episode.mkv";
  WriteFile(part, "chunk1");
  ASSERT_TRUE(Eventually([&] { return importer_->IsCachedForTest(part); }));
  importer_->ProcessCacheForTest(true);  // early
  importer_->ProcessCacheForTest();      // first look
  EXPECT_EQ(sink_.FileAddedCount(part), 0);
  importer_->ProcessCacheForTest();  // unchanged
  EXPECT_EQ(sink_.FileAddedCount(part), 1);
}

// A walk keeps at most its limit of files in the cache while the processor
// takes them; when the processor takes none, the walk goes on regardless.
TEST_F(ImporterTest, AWalkWaitsForRoomInTheCacheOnlyWhileTheProcessorTakesFiles) {
  constexpr int kFiles = 600;
  constexpr size_t kLimit = 100;
  for (int i = 0; i < kFiles; ++i) WriteFile(media_ + "/d" + std::to_string(i % 6) + "/f" + std::to_string(i) + ".mkv");
  importer_->SetWalkAheadForTest(kLimit, 20s);
  Start();
  importer_->SetEarlyPassesForTest(true);
  std::atomic<size_t> most{0};
  sink_.SetFileAddedHook([&](const std::string&) {
    const size_t cached = importer_->CacheSizeForTest();
    if (cached > most.load()) most.store(cached);
  });
  AddAndScan(media_);
  ASSERT_TRUE(Eventually([&] { return sink_.FilesAdded() >= static_cast<size_t>(kFiles); })) << log_.All();
  EXPECT_LE(most.load(), kLimit);
  EXPECT_EQ(Record(media_).num_total, kFiles);

  // No pass runs (the test's clock stands still): the walk waits once, then
  // caches every file.
  const std::string other = temp_.Join("other");
  for (int i = 0; i < kFiles; ++i) WriteFile(other + "/g" + std::to_string(i) + ".mkv");
  importer_->SetEarlyPassesForTest(false);
  importer_->SetWalkAheadForTest(kLimit, 200ms);
  AddAndScan(other);
  EXPECT_EQ(importer_->CacheSizeForTest(), static_cast<size_t>(kFiles));
  EXPECT_EQ(Record(other).num_total, kFiles);
}

TEST_F(ImporterTest, VanishedFilesAreForgottenAndMovedFilesArriveUnderTheirNewName) {
  Start();
  AddAndScan(media_);
  const std::string gone = media_ + "/gone.mkv";
  WriteFile(gone);
  ASSERT_TRUE(Eventually([&] { return importer_->IsCachedForTest(gone); }));
  fs::remove(gone);
  importer_->ProcessCacheForTest();
  EXPECT_EQ(sink_.FileAddedCount(gone), 0);
  EXPECT_EQ(importer_->CacheSizeForTest(), 0u);

  const std::string before = media_ + "/before.mkv";
  const std::string after = media_ + "/shows/after.mkv";
  WriteFile(before);
  fs::create_directories(media_ + "/shows");
  ASSERT_TRUE(Eventually([&] { return importer_->IsCachedForTest(before); }));
  importer_->ProcessCacheForTest();
  ASSERT_EQ(sink_.FileAddedCount(before), 1);
  sink_.Clear();
  fs::rename(before, after);
  ASSERT_TRUE(Eventually([&] { return importer_->IsCachedForTest(after) && !sink_.Paths("file-").empty(); }));
  importer_->ProcessCacheForTest();
  EXPECT_EQ(sink_.Paths("file-"), std::vector<std::string>{before});
  EXPECT_EQ(sink_.FileAddedCount(after), 1);
}

TEST_F(ImporterTest, ASlowSinkDoesNotBlockTheWatcher) {
  WriteFile(media_ + "/first.mkv");
  Start();
  AddAndScan(media_);
  Gate release;
  Gate entered;
  sink_.SetFileAddedHook([&](const std::string&) {
    entered.Open();
    release.Wait();
  });
  std::thread pass([&] { importer_->ProcessCacheForTest(); });
  ASSERT_TRUE(entered.WaitFor(20s));
  // The sink is busy with the first file; the watcher still caches the next one.
  WriteFile(media_ + "/second.mkv");
  EXPECT_TRUE(Eventually([&] { return importer_->IsCachedForTest(media_ + "/second.mkv"); }));
  release.Open();
  pass.join();
  EXPECT_EQ(sink_.FileAddedCount(media_ + "/first.mkv"), 1);
}

TEST_F(ImporterTest, NewDirectoryInTheTreeIsScannedAndReportedBeforeAndAfter) {
  Start();
  AddAndScan(media_);
  sink_.Clear();
  fs::create_directories(media_ + "/new");
  ASSERT_TRUE(sink_.WaitFor([&](const auto& calls) {
    return std::count_if(calls.begin(), calls.end(), [&](const auto& c) { return c.path == media_ + "/new"; }) == 2;
  }));
  // mkdir -p with a file copied at once: the file is found although its folder's watch came later.
  fs::create_directories(media_ + "/x/y");
  WriteFile(media_ + "/x/y/film.mkv");
  EXPECT_TRUE(Eventually([&] { return importer_->IsCachedForTest(media_ + "/x/y/film.mkv"); }));
}

TEST_F(ImporterTest, ShutdownAndInitThreeTimesKeepOneOfEachWorkerAndRecordEachFileOnce) {
  WriteFile(media_ + "/a.mkv");
  WriteFile(media_ + "/b.mp3");
  Start();
  AddAndScan(media_);
  importer_->ProcessCacheForTest();
  ASSERT_EQ(sink_.FilesAdded(), 2u);

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    importer_->Shutdown();
    EXPECT_EQ(importer_->RunningProcessorsForTest(), 0);
    // Cached while stopped, handed over after the next start.
    const std::string late = media_ + "/late" + std::to_string(round) + ".mkv";
    WriteFile(late);
    ASSERT_TRUE(importer_->AddMediaFile(late));

    ASSERT_TRUE(importer_->Init(nullptr, nullptr, nullptr)) << "keeps the sink";
    ASSERT_TRUE(importer_->WaitForFirstScansForTest(20s));
    EXPECT_EQ(importer_->RunningProcessorsForTest(), 1);
    EXPECT_EQ(importer_->RunningRescannersForTest(), 1);
    std::vector<WatchFolder> folders;
    ASSERT_EQ(importer_->GetWatchFolders(folders), 1);
    EXPECT_EQ(folders[0].path, media_);
    EXPECT_EQ(folders[0].status, "SCANNING") << "the late file waits";
    importer_->ProcessCacheForTest();
    EXPECT_EQ(sink_.FileAddedCount(late), 1);
    EXPECT_EQ(Record(media_).status, "SCANNED");
  }
  // A folder stopped while a file of it waited is scanned at the next
  // start: the files handed over again are found known.
  for (const auto& name : {"a.mkv", "b.mp3", "late0.mkv", "late1.mkv", "late2.mkv"}) {
    const auto calls = sink_.Calls();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [&](const auto& c) {
                              return c.what == "file+" && c.path == media_ + "/" + name && c.value == "recorded";
                            }),
              1)
        << name;
  }
}

TEST_F(ImporterTest, ProgressNeverPassesAllFiles) {
  EXPECT_EQ(importer_->GetImportProgress().ToJsonString(),
            R"({ "total_media_files": 0, "processed_media_files": { "total": 0 }, "unknown_media_files": 0 })");
  WriteFile(media_ + "/a.mkv");
  WriteFile(media_ + "/b.mkv");
  WriteFile(media_ + "/c.mp3");
  Start();
  AddAndScan(media_);
  EXPECT_EQ(importer_->GetImportProgress().ToJsonString(),
            R"({ "total_media_files": 3, "processed_media_files": { "total": 0 }, "unknown_media_files": 0 })");
  importer_->ProcessCacheForTest();
  const std::string done =
      R"({ "total_media_files": 3, "processed_media_files": { "total": 3 }, "unknown_media_files": 0 })";
  EXPECT_EQ(importer_->GetImportProgress().ToJsonString(), done);

  // A rescan hands every file over again, to be found known; none is counted twice.
  sink_.Clear();
  importer_->StartScanOnce(media_);
  ASSERT_TRUE(sink_.WaitFor([&](const auto& calls) {
    return std::any_of(calls.begin(), calls.end(),
                       [&](const auto& c) { return c.what == "scantime" && c.path == media_; });
  }));
  importer_->ProcessCacheForTest();
  EXPECT_EQ(importer_->GetImportProgress().ToJsonString(), done);
  EXPECT_EQ(Record(media_).num_imported, 3);
  EXPECT_EQ(Record(media_).status, "SCANNED");
  EXPECT_EQ(sink_.FilesAdded(), 6u);
  for (const auto& call : sink_.Calls()) {
    if (call.what == "file+") {
      EXPECT_EQ(call.value, "known") << call.path;
    }
  }
}

TEST_F(ImporterTest, DeletingAFolderKeepsTheOthersAndEndsItsReports) {
  const std::string other = temp_.Join("other");
  fs::create_directories(other);
  Start();
  AddAndScan(media_);
  AddAndScan(other);
  sink_.Clear();
  EXPECT_TRUE(importer_->DelWatchFolder(media_));
  EXPECT_TRUE(importer_->DelWatchFolder(temp_.Join("never-added"))) << "an unwatched folder answers success";
  const auto calls = sink_.Calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0].what, "delete");
  EXPECT_EQ(calls[0].path, media_);
  EXPECT_EQ(calls[1].what, "save");
  std::vector<WatchFolder> folders;
  ASSERT_EQ(importer_->GetWatchFolders(folders), 1);
  EXPECT_EQ(folders[0].path, other);
  EXPECT_EQ(folders[0].status, "SCANNED");

  WriteFile(media_ + "/unwatched.mkv");
  WriteFile(other + "/watched.mkv");
  ASSERT_TRUE(Eventually([&] { return importer_->IsCachedForTest(other + "/watched.mkv"); }));
  EXPECT_FALSE(importer_->IsCachedForTest(media_ + "/unwatched.mkv"));
}

TEST_F(ImporterTest, LostReportsAreAnsweredByARescan) {
  Start();
  AddAndScan(media_);
  WriteFile(temp_.Join("elsewhere.mkv"));
  sink_.Clear();
  WatchFolderImporter::WatchCallback(1, WatchAction::kOverflow, media_, "", importer_.get());
  PassesAt(1'000);
  const auto statuses = sink_.Calls();
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses[0].what, "status");
  EXPECT_EQ(statuses[0].path, media_);
  EXPECT_EQ(statuses[0].value, "SCANNING");
  EXPECT_EQ(Record(media_).scan_time, "1000");
}

TEST_F(ImporterTest, MergingAddReplacesTheFoldersInsideIt) {
  fs::create_directories(media_ + "/films");
  fs::create_directories(media_ + "/music");
  fs::create_directories(media_ + "2");
  WriteFile(media_ + "/films/a.mkv");
  Start();
  AddAndScan(media_ + "/films");
  AddAndScan(media_ + "/music");
  AddAndScan(media_ + "2");

  EXPECT_FALSE(importer_->AddWatchFolderMerging(media_ + "/films/sub")) << "inside a folder";
  ASSERT_TRUE(importer_->AddWatchFolderMerging(media_));
  // Its scan finds the files of the folders it took over.
  ASSERT_TRUE(Eventually([&] {
    return Record(media_).status == "SCANNING" && !Record(media_).scan_time.empty() && Record(media_).scan_time != "0";
  }));
  std::vector<WatchFolder> folders;
  ASSERT_EQ(importer_->GetWatchFolders(folders), 2);
  EXPECT_EQ(folders[0].path, media_);
  EXPECT_EQ(folders[1].path, media_ + "2") << "a name that only begins alike is no nesting";
  EXPECT_EQ(sink_.Paths("delete"), (std::vector<std::string>{media_ + "/films", media_ + "/music"}));
  EXPECT_TRUE(importer_->IsCachedForTest(media_ + "/films/a.mkv"));
}

TEST_F(ImporterTest, WatchTableKeepsOneWatchPerExactPath) {
  CWatchFolder_Linux watcher;
  EXPECT_EQ(watcher.AddWatchFolder(media_, true), 0) << "not started";
  ASSERT_TRUE(watcher.Init(nullptr, nullptr));
  int id = watcher.AddWatchFolder(media_, true);
  EXPECT_GT(id, 0);
  EXPECT_EQ(watcher.AddWatchFolder(media_, true), id) << "the same path keeps its watch";
  EXPECT_EQ(watcher.FindWatchId(media_ + "/"), 0) << "paths are compared exactly";
  EXPECT_EQ(watcher.GetWatchPath(id), media_);
  watcher.Stop();
  EXPECT_EQ(watcher.AddWatchFolder(temp_.Join("x"), true), 0);
}

}  // namespace
}  // namespace LURNA::test
