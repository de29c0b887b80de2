// The real importer over the real library: what is recorded, described and
// counted before, during and after a full disk, and a file that changes
// after it was recorded (an appending writer).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "foundation/quick_file_hash.h"
#include "foundation/time_utils.h"
#include "watch/watch_folder_importer.h"
#include "library_fixture.h"
#include "platform/child_process.h"
#include "support/captured_log.h"
#include "support/test_clocks.h"
#include "support/own_namespace.h"

namespace fs = std::filesystem;

namespace LURNA {
namespace {

using namespace std::chrono_literals;
using test::Sqlite3;

class LibraryHandoverTest : public test::LibraryFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(LibraryFixture::SetUp());
    ASSERT_TRUE(LogIn());
    media_ = dir_.Join("media");
    fs::create_directories(media_);
  }
  void TearDown() override {
    importer_.reset();
    LibraryFixture::TearDown();
  }

  // For ASSERT_TRUE, as the fixture's helpers.
  [[nodiscard]] ::testing::AssertionResult StartImporter() {
    if (importer_->Init(library_.get(), nullptr, nullptr)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the importer did not start";
  }
  [[nodiscard]] ::testing::AssertionResult AddAndScan(const std::string& folder) {
    if (!importer_->AddWatchFolder(folder)) return ::testing::AssertionFailure() << "not added:\n" << log_.All();
    if (!importer_->WaitForFirstScansForTest(50s)) return ::testing::AssertionFailure() << "no first scan";
    return ::testing::AssertionSuccess();
  }
  // Moves the clock and waits until the rescanner and the cache processor
  // have both ended their pass of that time (else the rescanner's first look
  // for folders that came back could fall a step late, and the next a
  // minute after that).
  [[nodiscard]] ::testing::AssertionResult PassesAt(int64_t now) {
    now_.store(now);
    if (WaitUntil([&] { return importer_->PassesEndedAtForTest(test::SteadyAt(now)); })) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "no passes at " << now;
  }
  WatchFolder Record() {
    WatchFolder record;
    EXPECT_TRUE(importer_->FindWatchFolder(media_, record));
    return record;
  }
  // filepath -> rows with it.
  std::map<std::string, int> Rows(const std::string& db) {
    std::map<std::string, int> rows;
    std::istringstream lines(Sqlite3(db, "SELECT filepath FROM media_files;"));
    for (std::string line; std::getline(lines, line);) rows[line] += 1;
    return rows;
  }
  static std::map<std::string, int> Described() {
    std::map<std::string, int> described;
    for (const JsonObject& media : AddedMedia()) {
      std::string directory;
      std::string filename;
      media.GetString("directory", directory);
      media.GetString("filename", filename);
      described[directory + "/" + filename] += 1;
    }
    return described;
  }

  test::CapturedLog log_;
  std::string media_;
  std::atomic<int64_t> now_{3};
  std::unique_ptr<WatchFolderImporter> importer_ =
      std::make_unique<WatchFolderImporter>(test::WallFrom(now_), test::SteadyFrom(now_));
};

// library.db on a small disk of its own that fills up: files that cannot
// be recorded wait (logged once each), are tried again 30 s later, and are
// recorded and described once each when there is room again; the folder
// reads "SCANNED" and its counters reach the total only then.
TEST_F(LibraryHandoverTest, FilesThatCannotBeRecordedOnAFullDiskAreRecordedOnceThereIsRoom) {
  if (!test::InOwnNamespace()) return test::RunInOwnNamespace({"-U", "-r", "-m"});
  const std::string disk = dir_.Join("disk");
  fs::create_directories(disk);
  std::string error;
  if (!test::MountTmpfs(disk, "8m", &error)) GTEST_SKIP() << "no tmpfs can be mounted here: " << error;
  const std::string db = disk + "/library.db";
  ASSERT_TRUE(library_->CreateDatabase(db));
  constexpr int kBefore = 10;
  constexpr int kWhileFull = 40;
  for (int i = 0; i < kBefore; ++i) WriteMedia("Before " + std::to_string(i) + " (2001).mkv", 4096, i);
  ASSERT_TRUE(StartImporter());
  ASSERT_TRUE(AddAndScan(media_));
  ASSERT_TRUE(PassesAt(10));
  ASSERT_EQ(Rows(db).size(), static_cast<size_t>(kBefore));
  ASSERT_EQ(Record().status, "SCANNED");

  // The disk fills up.
  {
    std::ofstream filler(disk + "/filler", std::ios::binary);
    const std::string block(64 * 1024, 'x');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) filler.flush();
  }
  for (int i = 0; i < kWhileFull; ++i) WriteMedia("Full " + std::to_string(i) + " (2002).mkv", 4096, 100 + i);
  ASSERT_TRUE(WaitUntil([&] { return importer_->CacheSizeForTest() == static_cast<size_t>(kWhileFull); }));
  ASSERT_TRUE(PassesAt(20));
  const size_t recorded_while_full = Rows(db).size() - kBefore;
  const size_t waiting = importer_->CacheSizeForTest();
  EXPECT_LT(recorded_while_full, static_cast<size_t>(kWhileFull)) << "the disk did not fill up";
  EXPECT_EQ(waiting, kWhileFull - recorded_while_full);
  EXPECT_EQ(log_.Count("could not be recorded now; it is tried again in 30 s"), waiting) << "once per file";
  WatchFolder record = Record();
  EXPECT_EQ(record.status, "SCANNING");
  EXPECT_EQ(record.num_queued, static_cast<int>(waiting));
  EXPECT_EQ(record.num_imported, static_cast<int>(kBefore + recorded_while_full));

  // Before their pause is over nothing is tried; still full after it (at
  // 50), they wait twice as long.
  ASSERT_TRUE(PassesAt(45));
  EXPECT_EQ(importer_->CacheSizeForTest(), waiting);
  ASSERT_TRUE(PassesAt(50));
  EXPECT_EQ(importer_->CacheSizeForTest(), waiting);
  EXPECT_EQ(log_.Count("could not be recorded now"), waiting) << "still once per file";

  // Room again: at the next due time every file is recorded and described once.
  fs::remove(disk + "/filler");
  ASSERT_TRUE(PassesAt(105));
  EXPECT_EQ(importer_->CacheSizeForTest(), waiting);
  ASSERT_TRUE(PassesAt(110));
  EXPECT_TRUE(WaitUntil([&] { return importer_->CacheSizeForTest() == 0; }));
  const std::map<std::string, int> rows = Rows(db);
  EXPECT_EQ(rows.size(), static_cast<size_t>(kBefore + kWhileFull));
  for (const auto& [path, count] : rows) EXPECT_EQ(count, 1) << path;
  // Descriptions leave the import thread: the sync worker sends them.
  EXPECT_TRUE(WaitUntil([&] { return Described().size() >= rows.size(); }));
  const std::map<std::string, int> described = Described();
  EXPECT_EQ(described.size(), rows.size());
  for (const auto& [path, count] : described) EXPECT_EQ(count, 1) << path;
  record = Record();
  EXPECT_EQ(record.status, "SCANNED");
  EXPECT_EQ(record.num_imported, kBefore + kWhileFull);
  EXPECT_EQ(record.num_total, kBefore + kWhileFull);
  // The library holds what a start reads back, written again once there was room.
  EXPECT_EQ(Sqlite3(db, "SELECT status, num_total, num_imported, num_unknown FROM watch_folders;"),
            "SCANNED|50|50|0\n");
  importer_->Shutdown();
  library_->CloseDatabase();
  EXPECT_TRUE(test::Unmount(disk, &error)) << error;
}

// A recorded file that an appending writer makes longer (it closes, opens
// again, appends and closes) is read again: its row takes the new size,
// fingerprint and time. The cloud is told of it once. A change that no
// watch sees is found by the next scan.
TEST_F(LibraryHandoverTest, AChangedFileIsReadAgainAndDescribedOnce) {
  ASSERT_TRUE(CreateDb());
  ASSERT_TRUE(StartImporter());
  ASSERT_TRUE(AddAndScan(media_));
  const std::string film = media_ + "/Growing Film (2010).mkv";
  const std::string go = dir_.Join("go");
  platform::ProcessOptions options;
  options.argv = {"/bin/sh",
                  "-c",
                  "head -c 420000 /dev/urandom > \"$1\"; while [ ! -e \"$2\" ]; do sleep 0.01; done; "
                  "head -c 580000 /dev/urandom >> \"$1\"",
                  "sh",
                  film,
                  go};
  std::string error;
  auto writer = platform::ChildProcess::Start(options, &error);
  ASSERT_NE(writer, nullptr) << error;

  auto row = [&] {
    return Sqlite3(DbPath(), "SELECT filesize, luhash, modification_time, synced FROM media_files WHERE filepath = '" +
                                 film + "';");
  };
  auto expected_row = [&](const char* size) {
    const auto seconds =
        std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(fs::last_write_time(film)))
            .time_since_epoch()
            .count();
    return std::string(size) + "|" + QuickFileHash(film) + "|" + FormatUtcTime(seconds) + "|1\n";
  };
  ASSERT_TRUE(WaitUntil([&] {
    importer_->ProcessCacheForTest();
    return row().starts_with("420000|");
  }));
  // Described by the sync worker, after the row is written.
  EXPECT_TRUE(WaitUntil([&] { return row() == expected_row("420000"); })) << row();
  EXPECT_EQ(Described()[film], 1);

  std::ofstream(go) << "";
  ASSERT_TRUE(writer->Wait(30s));
  ASSERT_EQ(fs::file_size(film), 1'000'000u);
  ASSERT_TRUE(WaitUntil([&] {
    importer_->ProcessCacheForTest();
    return row().starts_with("1000000|");
  })) << row();
  EXPECT_EQ(row(), expected_row("1000000")) << "size, fingerprint and time follow the file; still synced";
  EXPECT_EQ(Sqlite3(DbPath(), "SELECT count(*) FROM media_files;"), "1\n");
  EXPECT_EQ(Described()[film], 1) << "the cloud is not told twice";
  EXPECT_TRUE(log_.Contains(film + " changed (420000 bytes, now 1000000): its record was read again"));
  EXPECT_EQ(Record().num_imported, 1);
  EXPECT_EQ(Record().num_total, 1);

  // Unwatched now: the next scan finds the change.
  IWatchFolder* watcher = importer_->WatcherForTest();
  watcher->RemoveWatchFolder(watcher->FindWatchId(media_));
  std::ofstream(film, std::ios::app | std::ios::binary) << std::string(1000, 'z');
  importer_->StartScanOnce(media_);
  ASSERT_TRUE(WaitUntil([&] {
    importer_->ProcessCacheForTest();
    return row().starts_with("1001000|");
  })) << row();
  EXPECT_EQ(row(), expected_row("1001000"));
  EXPECT_EQ(Described()[film], 1);
}

// A watch folder deleted while its videos wait for their descriptions (the
// cloud failing), then made again with the same names: the description
// queue dropped the rows as gone, and the importer, finding the folder back
// at its look once a minute, records the files again, so each is described
// once, less than a minute after it came back, with no login between.
TEST_F(LibraryHandoverTest, AFolderDeletedAndMadeAgainIsDescribedWithoutALogin) {
  std::atomic<int64_t> description_now{1'000'000};
  library_->SetDescriptionClockForTest(test::SteadyFrom(description_now));
  ASSERT_TRUE(CreateDb());
  JsonObject fault;
  fault.SetString("kind", "http500");
  fault.SetString("path", "/api/media-library/add");
  fault.SetBool("persistent", true);
  Cloud().SetFault(fault);
  constexpr int kFilms = 20;
  auto write_films = [this] {
    for (int i = 0; i < kFilms; ++i) WriteMedia("Film " + std::to_string(i) + " (2001).mkv", 4096, i);
  };
  write_films();
  ASSERT_TRUE(StartImporter());
  ASSERT_TRUE(AddAndScan(media_));
  ASSERT_TRUE(PassesAt(10));
  ASSERT_EQ(Rows(DbPath()).size(), static_cast<size_t>(kFilms));
  ASSERT_TRUE(WaitUntil([&] { return library_->SyncDueAtForTest().has_value(); })) << "the descriptions wait";

  // Gone while they wait; the cloud is back and the queue's next try finds
  // every file gone.
  fs::remove_all(media_);
  ASSERT_TRUE(WaitUntil([&] { return Record().status == "DISCONNECTED"; })) << log_.All();
  Cloud().ClearFaults();
  Cloud().ClearRequests();
  description_now = test::SecondsOf(library_->SyncDueAtForTest().value_or(test::SteadyAt(description_now)));
  ASSERT_TRUE(WaitUntil([&] { return library_->SyncQueueSizeForTest() == 0; }));
  EXPECT_EQ(log_.Count("file doesn't exist!"), static_cast<size_t>(kFilms));
  EXPECT_TRUE(Described().empty());

  // Made again at 20 s: at the look of 70 s it is watched and scanned, at
  // the cache pass of 75 s its files are recorded again and described.
  ASSERT_TRUE(PassesAt(20));
  write_films();
  ASSERT_TRUE(PassesAt(70));
  ASSERT_TRUE(WaitUntil([&] { return Record().status != "DISCONNECTED"; })) << log_.All();
  ASSERT_TRUE(importer_->WaitForFirstScansForTest(20s));
  ASSERT_TRUE(PassesAt(75));
  ASSERT_TRUE(WaitUntil([&] { return Described().size() == static_cast<size_t>(kFilms); }))
      << Described().size() << " described\n" << log_.All();
  for (const auto& [path, count] : Described()) EXPECT_EQ(count, 1) << path;
  const std::map<std::string, int> rows = Rows(DbPath());
  EXPECT_EQ(rows.size(), static_cast<size_t>(kFilms)) << "the same rows";
  ASSERT_TRUE(WaitUntilDescribed());
  EXPECT_EQ(Sqlite3(DbPath(), "SELECT COUNT(*) FROM media_files WHERE synced = 1;"), std::to_string(kFilms) + "\n");
  EXPECT_EQ(Cloud().Requests("/api/getToken").Size(), 0u) << "no login between";
}

}  // namespace
}  // namespace LURNA
