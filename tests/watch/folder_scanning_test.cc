#include <gtest/gtest.h>

#include <filesystem>

#include "watch/importer_fixture.h"
#include "support/thread_helpers.h"

namespace fs = std::filesystem;

namespace LURNA::test {
namespace {

TEST(MediaFilterTest, Table) {
  struct Case {
    const char* path;
    bool filtered;
  };
  const Case cases[] = {
      {"/home/u/Movies/Film (2010).mkv", false},
      {"/home/u/Music/Album/01 Song.mp3", false},
      {"/srv/media", false},
      // Noise words: a whole folder name, in any letter case and at any depth.
      {"/home/u/Movies/Sample/film.mkv", true},
      {"/home/u/Movies/samples/film.mkv", true},
      {"/home/u/Movies/Film (2001)/Trailers/film.mkv", true},
      {"/home/u/Movies/TRAILER/film.mkv", true},
      {"/home/u/Cache/film.mkv", true},
      {"/srv/media/Sample", true},
      // ... a folder name's start ...
      {"/home/u/iMovie Library/clip.mov", true},
      {"/home/u/imovie/clip.mov", false},
      {"/home/u/Movies/iMovie Night (2010).mp4", false},
      // ... or a file-name stem's end.
      {"/home/u/Movies/film-SAMPLE.mkv", true},
      {"/home/u/Movies/film.sample.mkv", true},
      {"/home/u/Movies/film-trailer.mkv", true},
      {"/home/u/Movies/film.trailer.mkv", true},
      // Titles that only hold a noise word are media.
      {"/home/u/TV/Trailer Park Boys/Season 1/Trailer Park Boys S01E01.mkv", false},
      {"/home/u/Movies/Cache (2005)/Cache (2005).mkv", false},
      {"/srv/media/Sampler Collection/01 Song.mp3", false},
      {"/srv/media/The Trailer (2012).mkv", false},
      {"/srv/media/Samples of Life/film.mkv", false},
      {"/home/u/Movies/filmtrailer.mkv", false},
      {"/home/u/Movies/sample.film.mkv", false},
      // Hidden entries and entries directly inside hidden folders.
      {"/home/u/Movies/.film.mkv", true},
      {"/home/u/Movies/~film.mkv", true},
      {"/home/u/.videos/film.mkv", true},
      {"/home/u/~videos/film.mkv", true},
      {"/home/u/.videos/sub/film.mkv", false},
      {"/home/u/.videos", true},
      // Excluded extension.
      {"/home/u/Apps/Player.app", true},
      {"/home/u/Apps/Player.APP", true},
      // System prefixes, plain text prefixes included.
      {"/etc/film.mkv", true},
      {"/usr/share/film.mkv", true},
      {"/usrdata/film.mkv", true},
      {"/opt/film.mkv", true},
      {"/sys/film.mkv", true},
      {"/system/film.mkv", true},
      {"C:\\Program Files\\film.mkv", true},
      {"c:\\WINDOWS\\film.mkv", true},
      {"C:\\AppData\\film.mkv", true},
      // The Linux pseudo and system trees.
      {"/proc/1/film.mkv", true},
      {"/dev/shm/film.mkv", true},
      {"/run/film.mkv", true},
      {"/boot/film.mkv", true},
      {"/var/lib/film.mkv", true},
      {"/var/media/film.mkv", false},
      // Roots and paths ending in a separator.
      {"/", true},
      {".", true},
      {"c:", true},
      {"/srv/media/", true},
      {"/srv/.mkv", true},
  };
  WatchFolderImporter importer;
  for (const auto& c : cases) EXPECT_EQ(importer.IsMediaFiltered(c.path), c.filtered) << c.path;
}

TEST_F(ImporterTest, ScansReportDirectoriesDeepestFirst) {
  WriteFile(media_ + "/a/b/c/song.mp3");
  WriteFile(media_ + "/a/film.mkv");
  ASSERT_TRUE(Start());
  ASSERT_TRUE(AddAndScan(media_));
  // The first scan tells the sink each directory it finished.
  const std::vector<std::string> deepest_first = {media_ + "/a/b/c", media_ + "/a/b", media_ + "/a", media_};
  EXPECT_EQ(sink_.Paths("dir+"), deepest_first);

  sink_.Clear();
  EXPECT_EQ(importer_->ScanWatchFolder(media_), 2);
  EXPECT_EQ(sink_.Paths("dir+"), deepest_first);
}

TEST_F(ImporterTest, FirstScanCachesVideoAndAudioThatPassTheFilter) {
  const std::vector<std::pair<std::string, bool>> files = {
      {"film.mkv", true},        {"music/song.flac", true},     {"photo.jpg", false},
      {"notes.txt", false},      {"Samples/film.mkv", false},   {".hidden/film.mkv", false},
      {".hidden/sub/film.mkv", true}, {"show/show-trailer.mp4", false}, {"empty.avi", true},
  };
  for (const auto& [name, cached] : files) WriteFile(media_ + "/" + name, name == "empty.avi" ? "" : "data");
  ASSERT_TRUE(Start());
  ASSERT_TRUE(AddAndScan(media_));

  for (const auto& [name, cached] : files) {
    EXPECT_EQ(importer_->IsCachedForTest(media_ + "/" + name), cached) << name;
  }
  WatchFolder record = Record(media_);
  EXPECT_EQ(record.status, "SCANNING") << "its files wait";
  EXPECT_EQ(record.num_total, 4);
  EXPECT_EQ(record.num_queued, 4);
  EXPECT_EQ(record.num_imported, 0);
  EXPECT_EQ(record.scan_time, "3");
  EXPECT_EQ(importer_->CountMediaFiles(media_), 4);
}

// The noise names count only below the watch folder: a folder under
// "sample", "Cache" and "trailers" is a watch folder like any other, and
// the same names below it keep their files out, whichever walk or report
// finds them. "iMovie " marks folders only.
TEST_F(ImporterTest, NoiseNamesAreLookedForOnlyBelowTheWatchFolder) {
  const std::string root = temp_.Join("sample/Cache/trailers/films");
  const std::vector<std::pair<std::string, bool>> files = {
      {"film.mkv", true},
      {"iMovie Night (2010).mp4", true},
      {"Sample/film.mkv", false},
      {"show/cache/film.mkv", false},
      {"Trailers/film.mkv", false},
      {"iMovie Library/clip.mov", false},
      {"film-trailer.mkv", false},
      {"Cache (2005)/Cache (2005).mkv", true},
  };
  for (const auto& [name, imported] : files) WriteFile(root + "/" + name);
  ASSERT_TRUE(Start());
  ASSERT_TRUE(AddAndScan(root));
  for (const auto& [name, imported] : files) {
    EXPECT_EQ(importer_->IsCachedForTest(root + "/" + name), imported) << "first scan: " << name;
  }
  EXPECT_EQ(Record(root).num_total, 3);

  // A requested walk, files named one by one and new files the watch reports.
  importer_->ProcessCacheForTest();
  EXPECT_EQ(importer_->CacheSizeForTest(), 0u);
  EXPECT_EQ(importer_->ScanWatchFolder(root), 3);
  importer_->ProcessCacheForTest();
  for (const auto& [name, imported] : files) {
    EXPECT_EQ(importer_->AddMediaFile(root + "/" + name), imported) << "named: " << name;
  }
  importer_->ProcessCacheForTest();
  // A tree moved in is walked on the watcher's thread before the marker
  // written after it is reported.
  for (const auto& [name, imported] : files) WriteFile(temp_.Join("incoming/") + name);
  fs::rename(temp_.Join("incoming"), root + "/new");
  WriteFile(root + "/marker.mkv");
  ASSERT_TRUE(Eventually([&] { return importer_->IsCachedForTest(root + "/marker.mkv"); }));
  for (const auto& [name, imported] : files) {
    EXPECT_EQ(importer_->IsCachedForTest(root + "/new/" + name), imported) << "reported: " << name;
  }
}

// A requested scan finds the folder gone: "DISCONNECTED". It is asked for
// while the watch cannot tell (its watch was ended first), so that the scan
// is what notices. Asked for again once the folder is back, it is watched
// and scanned. Waits only for what it expects, never for the last call.
TEST_F(ImporterTest, RequestedScanOfAVanishedFolderIsDisconnected) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(AddAndScan(media_));
  IWatchFolder* watcher = importer_->WatcherForTest();
  watcher->RemoveWatchFolder(watcher->FindWatchId(media_));
  fs::remove_all(media_);
  importer_->StartScanOnce(media_);
  ASSERT_TRUE(Eventually([&] { return Record(media_).status == "DISCONNECTED"; }));
  EXPECT_TRUE(sink_.WaitFor([&](const auto& calls) {
    return std::any_of(calls.begin(), calls.end(), [&](const auto& c) {
      return c.what == "status" && c.path == media_ && c.value == "DISCONNECTED";
    });
  }));

  // Back again: the next requested scan watches and scans it.
  fs::create_directories(media_);
  importer_->StartScanOnce(media_);
  ASSERT_TRUE(Eventually([&] { return Record(media_).status == "SCANNED"; })) << log_.All();
  EXPECT_GT(importer_->WatcherForTest()->FindWatchId(media_), 0);
  WriteFile(media_ + "/later.mkv");
  EXPECT_TRUE(Eventually([&] { return importer_->IsCachedForTest(media_ + "/later.mkv"); }));
}

// Asked for while a scan of the same folder runs (a scan that may have
// walked past what the caller wants seen), a scan runs again after it.
TEST_F(ImporterTest, AScanAskedForWhileOneRunsRunsAfterIt) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(AddAndScan(media_));
  sink_.Clear();
  Gate release;
  std::atomic<int> walked{0};
  sink_.SetDirAddedHook([&](const std::string&) {
    if (walked.fetch_add(1) == 0) release.Wait();
  });
  importer_->StartScanOnce(media_);
  ASSERT_TRUE(Eventually([&] { return walked.load() == 1; }));
  // The first scan has walked the folder already: its end is all that is left.
  importer_->StartScanOnce(media_);
  importer_->StartScanOnce(media_);
  release.Open();
  ASSERT_TRUE(Eventually([&] { return walked.load() == 2 && Record(media_).status == "SCANNED"; }));
  ASSERT_TRUE(Eventually([&] { return sink_.Paths("scantime").size() == 2; }));
  EXPECT_EQ(walked.load(), 2) << "the two asked for while it ran wait as one";
}

TEST_F(ImporterTest, RescanOnlyWhenTheLastScanIsMoreThanADayOld) {
  const std::string older = temp_.Join("older");
  const std::string newer = temp_.Join("newer");
  fs::create_directories(older);
  fs::create_directories(newer);
  const int64_t t0 = 1'000'000;
  now_.store(t0);
  ASSERT_TRUE(Start());
  // The rescanner's first pass, which finds nothing yet.
  ASSERT_TRUE(Eventually([&] { return importer_->RescanPassesForTest() >= 1; }));
  ASSERT_TRUE(AddAndScan(older));
  now_.store(t0 + 1);
  ASSERT_TRUE(AddAndScan(newer));
  ASSERT_EQ(Record(older).scan_time, std::to_string(t0));
  ASSERT_EQ(Record(newer).scan_time, std::to_string(t0 + 1));

  ASSERT_TRUE(PassesAt(t0 + 86396));
  EXPECT_EQ(Record(older).scan_time, std::to_string(t0));
  // 86401 s after the older folder's scan, exactly 86400 after the newer one's.
  ASSERT_TRUE(PassesAt(t0 + 86401));
  EXPECT_EQ(Record(older).scan_time, std::to_string(t0 + 86401));
  EXPECT_EQ(Record(newer).scan_time, std::to_string(t0 + 1));
  EXPECT_EQ(log_.Count("Scanning folder [" + older + "]"), 1u);
  EXPECT_EQ(log_.Count("Scanning folder [" + newer + "]"), 0u);
}

TEST_F(ImporterTest, ShutdownEndsAWalkAtItsNextEntry) {
  for (int i = 0; i < 20; ++i) WriteFile(media_ + "/d" + std::to_string(i) + "/film.mkv");
  ASSERT_TRUE(Start());
  ASSERT_TRUE(AddAndScan(media_));
  sink_.Clear();
  Gate release;
  std::atomic<int> blocked{0};
  sink_.SetDirAddedHook([&](const std::string&) {
    if (blocked.fetch_add(1) == 0) release.Wait();
  });
  importer_->StartScanOnce(media_);
  ASSERT_TRUE(Eventually([&] { return blocked.load() > 0; }));
  std::thread stopper([&] { importer_->Shutdown(); });
  // Shutdown saves the sink right after raising its stop flag.
  ASSERT_TRUE(sink_.WaitFor([](const auto& calls) {
    for (const auto& c : calls) {
      if (c.what == "save") return true;
    }
    return false;
  }));
  release.Open();
  stopper.join();
  // The first directory, then the folder itself (reported also when its walk ended early).
  const auto dirs = sink_.Paths("dir+");
  ASSERT_EQ(dirs.size(), 2u) << ::testing::PrintToString(dirs);
  EXPECT_EQ(dirs[1], media_);
}

}  // namespace
}  // namespace LURNA::test
