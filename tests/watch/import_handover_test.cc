// What the sink says of each file it is handed, and what follows: files not
// recorded are tried again with back-off, counters count what is recorded,
// removed folders stop importing, finished folders are not walked at start,
// and the log says what the importer does.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "foundation/logger.h"
#include "watch/importer_fixture.h"
#include "support/thread_helpers.h"

namespace fs = std::filesystem;

namespace LURNA::test {
namespace {

using namespace std::chrono_literals;

std::string Outcomes(const RecordingSink& sink, const std::string& path) {
  std::string out;
  for (const auto& call : sink.Calls()) {
    if (call.what == "file+" && call.path == path) out += (out.empty() ? "" : " ") + call.value;
  }
  return out;
}

// A file the sink cannot record now stays in the cache and is handed over
// again 30 s later, the pause doubling up to 10 min; one WARN line per file.
TEST_F(ImporterTest, AFileNotRecordedIsTriedAgainWithBackOffAndLoggedOnce) {
  const std::string film = media_ + "/film.mkv";
  WriteFile(film);
  WriteFile(media_ + "/other.mkv");
  Start();
  AddAndScan(media_);
  sink_.SetOutcomes(film, std::vector<ImportOutcome>(7, ImportOutcome::kRetry));

  struct Step {
    int64_t clock;
    int handed_over;  // hand-overs of the film so far
  };
  // Failed at 10: due at 40, 105 (+60), 230 (+120), 475 (+240), 960 (+480),
  // 1565 (+600), 2170 (+600), recorded then.
  const Step steps[] = {{10, 1},  {39, 1},  {45, 2},  {104, 2},  {110, 3},  {229, 3},  {235, 4}, {474, 4},
                        {480, 5}, {959, 5}, {965, 6}, {1564, 6}, {1570, 7}, {2169, 7}, {2175, 8}};
  for (const Step& step : steps) {
    PassesAt(step.clock);
    EXPECT_EQ(sink_.FileAddedCount(film), step.handed_over) << "at " << step.clock;
    const bool waits = step.handed_over < 8;
    EXPECT_EQ(importer_->IsCachedForTest(film), waits) << "at " << step.clock;
    EXPECT_EQ(Record(media_).status, waits ? "SCANNING" : "SCANNED") << "at " << step.clock;
    EXPECT_EQ(Record(media_).num_imported, waits ? 1 : 2) << "at " << step.clock;
  }
  EXPECT_EQ(log_.Count(film + " could not be recorded now; it is tried again in 30 s"), 1u) << log_.All();
  EXPECT_EQ(log_.Count("could not be recorded now"), 1u);
  EXPECT_EQ(sink_.FileAddedCount(media_ + "/other.mkv"), 1);
}

// Counters count files recorded; a file that can never be recorded is
// counted apart, one deleted before its hand-over leaves the total, and
// "SCANNED" waits for the last file. A rescan counts the files anew: only a
// file recorded for the first time adds to what was imported.
TEST_F(ImporterTest, CountersCountWhatIsRecorded) {
  struct File {
    const char* name;
    std::vector<ImportOutcome> outcomes;
  };
  const std::vector<File> files = {
      {"recorded.mkv", {}},
      {"known.mkv", {ImportOutcome::kKnown}},
      {"changed.mkv", {ImportOutcome::kUpdated}},
      {"never.mkv", {ImportOutcome::kNever, ImportOutcome::kNever}},
      {"later.mkv", {ImportOutcome::kRetry}},
      {"deleted.mkv", {}},
  };
  for (const File& file : files) {
    WriteFile(media_ + "/" + file.name);
    sink_.SetOutcomes(media_ + "/" + file.name, file.outcomes);
  }
  Start();
  AddAndScan(media_);
  EXPECT_EQ(Record(media_).num_total, 6);
  fs::remove(media_ + "/deleted.mkv");

  PassesAt(10);
  WatchFolder record = Record(media_);
  EXPECT_EQ(record.num_total, 5) << "the deleted file left the total";
  EXPECT_EQ(record.num_imported, 3) << "recorded, known and changed";
  EXPECT_EQ(record.num_unknown, 1);
  EXPECT_EQ(record.num_queued, 1);
  EXPECT_EQ(record.status, "SCANNING") << "a file waits";
  EXPECT_EQ(importer_->GetImportProgress().ToJsonString(),
            R"({ "total_media_files": 5, "processed_media_files": { "total": 3 }, "unknown_media_files": 1 })");
  EXPECT_TRUE(sink_.Paths("counts").empty()) << "nothing is stored while a file waits";

  PassesAt(40);
  record = Record(media_);
  EXPECT_EQ(record.num_imported, 4);
  EXPECT_EQ(record.num_queued, 0);
  EXPECT_EQ(record.status, "SCANNED");
  const auto calls = sink_.Calls();
  auto counts = std::find_if(calls.begin(), calls.end(), [](const auto& c) { return c.what == "counts"; });
  ASSERT_NE(counts, calls.end());
  EXPECT_EQ(counts->value, "5/4/1");

  // A rescan: the files found again are known, one new file is recorded.
  WriteFile(media_ + "/new.mkv");
  // Both reports of the new file (created, closed) are taken before the
  // rescan, so none of them puts it back in the cache after the pass.
  ASSERT_TRUE(Eventually([&] { return log_.Count("Detected File : " + media_ + "/new.mkv") == 2; })) << log_.All();
  sink_.Clear();
  importer_->StartScanOnce(media_);
  ASSERT_TRUE(sink_.WaitFor([&](const auto& c) {
    return std::any_of(c.begin(), c.end(), [&](const auto& call) { return call.what == "scantime"; });
  }));
  PassesAt(50);
  record = Record(media_);
  EXPECT_EQ(record.num_total, 6);
  EXPECT_EQ(record.num_imported, 5);
  EXPECT_EQ(record.num_unknown, 1);
  EXPECT_EQ(record.status, "SCANNED");
  EXPECT_EQ(Outcomes(sink_, media_ + "/new.mkv"), "recorded");
  EXPECT_EQ(Outcomes(sink_, media_ + "/recorded.mkv"), "known");
  EXPECT_EQ(sink_.Paths("counts").size(), 1u);
  EXPECT_EQ(log_.Count("import of " + media_ +
                       " finished: 6 files, 5 recorded in the library (1 of them new), 1 "
                       "cannot be recorded"),
            1u)
      << log_.All();

  // A file copied in later, once recorded, joins the total; a known one does not.
  WriteFile(media_ + "/copied.mkv");
  ASSERT_TRUE(Eventually([&] { return log_.Count("Detected File : " + media_ + "/copied.mkv") == 2; }));
  EXPECT_EQ(Record(media_).status, "SCANNING") << "a file waits again";
  PassesAt(60);
  record = Record(media_);
  EXPECT_EQ(record.num_total, 7);
  EXPECT_EQ(record.num_imported, 6);
  EXPECT_EQ(record.status, "SCANNED");
  std::ofstream(media_ + "/recorded.mkv", std::ios::app) << "more";
  ASSERT_TRUE(Eventually([&] { return importer_->IsCachedForTest(media_ + "/recorded.mkv"); }));
  PassesAt(70);
  EXPECT_EQ(Record(media_).num_total, 7);
  EXPECT_EQ(Record(media_).num_imported, 6);
}

// A removed folder's waiting files are dropped: none is handed over after
// the removal, and one being handed over holds back at most the files of
// its batch.
TEST_F(ImporterTest, ARemovedFolderStopsImporting) {
  for (int i = 0; i < 40; ++i) WriteFile(media_ + "/f" + std::to_string(i) + ".mkv");
  const std::string other = temp_.Join("other");
  // More than one batch.
  const int others = static_cast<int>(WatchFolderImporter::kHandOverBatch) + 60;
  for (int i = 0; i < others; ++i) WriteFile(other + "/g" + std::to_string(i) + ".mkv");
  Start();
  AddAndScan(media_);
  AddAndScan(other);

  ASSERT_TRUE(importer_->DelWatchFolder(media_));
  EXPECT_EQ(log_.Count("watch folder " + media_ + " removed; 40 files waiting to be imported were dropped"), 1u)
      << log_.All();
  EXPECT_EQ(importer_->CacheSizeForTest(), static_cast<size_t>(others));

  // Removed while its files are being handed over.
  std::atomic<bool> removed{false};
  sink_.SetFileAddedHook([&](const std::string&) {
    if (!removed.exchange(true)) {
      EXPECT_TRUE(importer_->DelWatchFolder(other));
    }
  });
  importer_->ProcessCacheForTest();
  sink_.SetFileAddedHook(nullptr);
  EXPECT_EQ(sink_.Paths("file+").size(), WatchFolderImporter::kHandOverBatch) << "the batch in hand, no more";
  EXPECT_EQ(importer_->CacheSizeForTest(), 0u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(sink_.FileAddedCount(media_ + "/f" + std::to_string(i) + ".mkv"), 0);
}

// At start a folder whose scan finished less than a day ago is not walked:
// it keeps its stored counters. Any other is walked and counted anew.
TEST_F(ImporterTest, AFolderScannedLessThanADayAgoIsNotWalkedAtStart) {
  WriteFile(media_ + "/a.mkv");
  WriteFile(media_ + "/b.mkv");
  const int64_t now = 1'000'000;
  now_.store(now);
  struct Case {
    const char* name;
    const char* status;
    std::string scan_time;
    bool walked;
  };
  const std::vector<Case> cases = {
      {"finished minutes ago", "SCANNED", std::to_string(now - 100), false},
      {"finished exactly a day ago", "SCANNED", std::to_string(now - 86400), false},
      {"finished more than a day ago", "SCANNED", std::to_string(now - 86401), true},
      {"never scanned", "SCANNED", "0", true},
      {"scanned in the future", "SCANNED", std::to_string(now + 100), true},
      {"files were still waiting", "SCANNING", std::to_string(now - 100), true},
      {"added, never finished", "WATCHING", std::to_string(now - 100), true},
      {"gone when last seen", "DISCONNECTED", std::to_string(now - 100), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    WatchFolder stored;
    stored.path = media_;
    stored.status = c.status;
    stored.scan_time = c.scan_time;
    stored.num_total = 7;
    stored.num_imported = 6;
    stored.num_unknown = 1;
    sink.AddWatchFolder(stored);
    WatchFolderImporter importer(WallFrom(now_), SteadyFrom(now_));
    ASSERT_TRUE(importer.Init(&sink, nullptr, nullptr));
    ASSERT_TRUE(importer.WaitForFirstScansForTest(20s));
    WatchFolder record;
    ASSERT_TRUE(importer.FindWatchFolder(media_, record));
    EXPECT_EQ(sink.Paths("dir+").empty(), !c.walked);
    // Cached, or handed over already by the cache processor.
    EXPECT_EQ(importer.IsCachedForTest(media_ + "/a.mkv") || sink.FileAddedCount(media_ + "/a.mkv") > 0, c.walked);
    if (c.walked) {
      EXPECT_EQ(record.num_total, 2);
    } else {
      EXPECT_EQ(record.status, "SCANNED");
      EXPECT_EQ(record.scan_time, c.scan_time);
      EXPECT_EQ(importer.GetImportProgress().ToJsonString(),
                R"({ "total_media_files": 7, "processed_media_files": { "total": 6 }, "unknown_media_files": 1 })");
      EXPECT_TRUE(sink.Paths("status").empty()) << "nothing to tell the sink";
    }
    importer.Shutdown();
  }
}

// At the default level the log tells what the importer does.
TEST_F(ImporterTest, TheLogSaysWhatTheImporterDoes) {
  constexpr int kFiles = 2500;
  for (int i = 0; i < kFiles; ++i) {
    WriteFile(media_ + "/d" + std::to_string(i % 10) + "/f" + std::to_string(i) + ".mp3");
  }
  CapturedLog log(LOG);
  Start();
  AddAndScan(media_);
  EXPECT_FALSE(importer_->AddWatchFolder(media_ + "/d1"));
  PassesAt(10);
  // A file moved in long after: the progress line comes with it. Moved, not
  // written in place, so the watcher reports it once: a late report of its
  // closing would put it back in the cache after the pass.
  WriteFile(temp_.Join("late.mkv"));
  fs::rename(temp_.Join("late.mkv"), media_ + "/late.mkv");
  ASSERT_TRUE(Eventually([&] { return importer_->IsCachedForTest(media_ + "/late.mkv"); }));
  PassesAt(50);

  // Progress lines come every 1,000 files (as the sink takes them, in
  // batches), and 30 s after the last one when more files came.
  const std::vector<std::string> expected = {
      "[WatchFolderImporter] watch folder " + media_ + " added",
      "[WatchFolderImporter] scan of " + media_ + " started",
      "[WatchFolderImporter] scan of " + media_ + " finished: 2500 files found in ",
      "ERROR: cannot add watchfolder! inside watch folder " + media_ + ": " + media_ + "/d1",
      " of 2500 files recorded, 0 cannot be recorded, ",
      " of 2500 files recorded, 0 cannot be recorded, ",
      "[WatchFolderImporter] import of " + media_ +
          " finished: 2500 files, 2500 recorded in the library (2500 of "
          "them new), 0 cannot be recorded",
      "[WatchFolderImporter] import progress: 2501 of 2501 files recorded, 0 cannot be recorded, 0 waiting",
  };
  const std::vector<std::string> messages = log.Messages();
  auto at = messages.begin();
  for (const std::string& line : expected) {
    at = std::find_if(at, messages.end(), [&](const std::string& m) { return m.find(line) != std::string::npos; });
    ASSERT_NE(at, messages.end()) << "missing, or out of order: " << line << "\n" << log.All();
    ++at;
  }
  EXPECT_EQ(log.Count("import progress"), 3u) << log.All();
}

}  // namespace
}  // namespace LURNA::test
