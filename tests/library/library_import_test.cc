// Files handed to the library as the importer hands them: rows, the cloud's
// media requests, recognition and the recent list.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/quick_file_hash.h"
#include "library_fixture.h"
#include "support/captured_log.h"

namespace LURNA {
namespace {

using test::Sqlite3;

class LibraryImportTest : public test::LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    LogIn();
    CreateDb();
  }

  // One line per row, such as "/x/Heat (1995).mkv|1|1". The time itself differs from run to run,
  // so it is reduced to 1 when set and 0 when empty; a table without rows gives an empty string.
  std::string Rows() { return Sqlite3(DbPath(), "SELECT filepath, synced, synced_time <> '' FROM media_files;"); }
  static int Int(const JsonObject& json, const char* key) {
    // The -1 put in before the read is what the case tables expect for a number that is not set.
    int value = -1;
    json.GetInt(key, value);
    return value;
  }
  static std::string Text(const JsonObject& json, const char* key) {
    std::string value;
    json.GetString(key, value);
    return value;
  }
};

TEST_F(LibraryImportTest, EachKindOfFileGetsItsRowAndOnlyVideosGoToTheCloud) {
  struct Case {
    const char* name;
    const char* file;
    bool described;  // sent to /media-library/add
    const char* content_type;
    const char* title;
    int year;
    int season;
    int episode;
  } cases[] = {
      {"film", "Films/Heat (1995).mkv", true, "movie", "Heat", 1995, -1, -1},
      {"episode", "TV/Game.of.Thrones.S08E03.1080p.WEB.H264-MEMENTO.mkv", true, "tv", "Game of Thrones", 0, 8, 3},
      {"audio", "Music/Album/01 Song.mp3", false, "", "", 0, -1, -1},
      {"image", "Pictures/photo.jpg", false, "", "", 0, -1, -1},
  };
  // Raised before each write, so the files differ in content and a fingerprint taken from the
  // wrong file would show.
  int seed = 0;
  for (const Case& c : cases) {
    const std::string path = WriteMedia(c.file, 8192, ++seed);
    library_->OnFileAdded(path);
    EXPECT_TRUE(library_->HasFile(path)) << c.name;
    // The descriptions are sent by the sync worker, one at a time here so
    // that the recent list's order is known.
    ASSERT_TRUE(WaitUntilDescribed()) << c.name;
  }
  const std::vector<JsonObject> media = AddedMedia();
  for (const Case& c : cases) {
    const std::string path = dir_.Join("media/" + std::string(c.file));
    // A file that is not a video keeps synced at 0 and an empty time for good, which is its normal
    // state and not a pending one.
    const std::string synced = c.described ? "1|1" : "0|0";
    EXPECT_EQ(Sqlite3(DbPath(), "SELECT synced, synced_time <> '' FROM media_files WHERE filepath = '" + path + "';"),
              synced + "\n")
        << c.name;
    const std::string filename = std::filesystem::path(path).filename().string();
    std::vector<JsonObject> sent;
    // Descriptions are matched by file name and not by position, so the same loop also proves that
    // none was sent for the song and the photo.
    for (const JsonObject& m : media) {
      if (Text(m, "filename") == filename) sent.push_back(m);
    }
    ASSERT_EQ(sent.size(), c.described ? 1u : 0u) << c.name;
    if (!c.described) continue;
    EXPECT_EQ(Text(sent[0], "mediaType"), "video") << c.name;
    EXPECT_EQ(Text(sent[0], "contentType"), c.content_type) << c.name;
    EXPECT_EQ(Text(sent[0], "title"), c.title) << c.name;
    // The table writes 0 for a title without a year, as for the episode, and the description is
    // then expected to hold no year, read as -1.
    EXPECT_EQ(Int(sent[0], "year"), c.year > 0 ? c.year : -1) << c.name;
    // The season is sent as parent_meta_no and the episode as meta_no: S08E03 gives 8 and 3, and
    // the film gives -1 for both.
    EXPECT_EQ(Int(sent[0], "parent_meta_no"), c.season) << c.name;
    EXPECT_EQ(Int(sent[0], "meta_no"), c.episode) << c.name;
    EXPECT_EQ(Text(sent[0], "directory"), std::filesystem::path(path).parent_path().string()) << c.name;
    EXPECT_EQ(Int(sent[0], "filesize"), 8192) << c.name;
    EXPECT_EQ(Text(sent[0], "luhash"), QuickFileHash(path)) << c.name;
  }
  EXPECT_EQ(media.size(), 2u);

  std::vector<RecentSyncedItem> recent;
  // A limit of 0 asks for the whole list. It runs from newest to oldest, so the episode, described
  // after the film, comes first.
  library_->GetRecentSynced(recent, 0, 0);
  ASSERT_EQ(recent.size(), 2u);
  EXPECT_EQ(recent[0].type, "tv");
  EXPECT_EQ(recent[0].title, "Game of Thrones");
  EXPECT_EQ(recent[1].type, "movie");
  EXPECT_EQ(recent[1].title, "Heat");
  EXPECT_EQ(recent[1].extra.year, 1995);
}

TEST_F(LibraryImportTest, AFileHandedOverTwiceIsRecordedAndSentOnce) {
  const std::string path = WriteMedia("Heat (1995).mkv");
  library_->OnFileAdded(path);
  // Handed over again without waiting, so the first description may still be queued. The path
  // alone decides that the file is known, whether or not it is synced yet.
  library_->OnFileAdded(path);
  ASSERT_TRUE(WaitUntilDescribed());
  EXPECT_EQ(Rows(), path + "|1|1\n");
  EXPECT_EQ(AddedMedia().size(), 1u);
  // The file changed under the same path: still the one row.
  WriteMedia("Heat (1995).mkv", 10000);
  library_->OnFileAdded(path);
  ASSERT_TRUE(WaitUntilDescribed());
  EXPECT_EQ(Rows(), path + "|1|1\n");
  // The requests were last cleared at login, so a count of 1 covers the whole test: the longer
  // file caused no second description.
  EXPECT_EQ(AddedMedia().size(), 1u);
}

// The path is looked up once, before the file is read: a known path is
// never read again (a pipe now in its place would be refused with a WARN).
TEST_F(LibraryImportTest, AKnownPathIsRefusedBeforeTheFileIsRead) {
  const std::string path = WriteMedia("Music/known.mp3");
  library_->OnFileAdded(path);
  ASSERT_TRUE(library_->HasFile(path));
  std::filesystem::remove(path);
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  // Captured only from here on, so the log holds nothing but the second hand-over.
  // AnUnreadableFileStaysPendingAndIsTriedAgain shows that a pipe at an unknown path does give
  // this warning.
  test::CapturedLog log;
  library_->OnFileAdded(path);
  EXPECT_FALSE(log.Contains("cannot read media file")) << log.All();
  EXPECT_EQ(Sqlite3(DbPath(), "SELECT count(*) FROM media_files;"), "1\n");
}

// The size and fingerprint read for the row are what the cloud hears: the
// file is not read a second time for its description.
TEST_F(LibraryImportTest, AnImportedVideoIsDescribedWithWhatItsRowRecorded) {
  client_->Logout();  // the sync worker waits for a login
  const std::string path = WriteMedia("Heat (1995).mkv", 8192, 1);
  library_->OnFileAdded(path);
  // sqlite3 ends its output with a line break, which is why "\n" is added to the fingerprints
  // compared with it below.
  const std::string recorded = Sqlite3(DbPath(), "SELECT luhash FROM media_files;");
  // Other content, same size and time: to the queue the file looks as it
  // was when recorded, so it is not read again (a changed time would be,
  // and a rewrite may cross a second).
  const auto written = std::filesystem::last_write_time(path);
  WriteMedia("Heat (1995).mkv", 8192, 2);
  std::filesystem::last_write_time(path, written);
  // Guards the test itself: if both contents had the same fingerprint, the check below would pass
  // even when the file was read again.
  ASSERT_NE(QuickFileHash(path) + "\n", recorded);
  LogIn();
  // The description goes out on the sync worker some time after the login, so this waits for one
  // request.
  const std::vector<JsonObject> media = AddedMedia(1);
  ASSERT_EQ(media.size(), 1u);
  EXPECT_EQ(Text(media[0], "luhash") + "\n", recorded);
  EXPECT_EQ(Int(media[0], "filesize"), 8192);
}

TEST_F(LibraryImportTest, ConcurrentHandOversOfTheSameFilesRecordEachOnce) {
  std::vector<std::string> paths;
  // Songs are never described, so the test is about rows alone and no cloud request slows it down.
  for (int i = 0; i < 40; ++i) paths.push_back(WriteMedia("Music/" + std::to_string(i) + ".mp3", 512, i));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each of the four threads offers all 40 paths in the same order, so they meet on the same
    // file again and again: 160 calls for 40 rows.
    threads.emplace_back([&] {
      for (const std::string& path : paths) library_->OnFileAdded(path);
    });
  }
  for (auto& thread : threads) thread.join();
  // The first number would exceed the second if two threads had both found a path unknown and
  // inserted it.
  EXPECT_EQ(Sqlite3(DbPath(), "SELECT count(*), count(DISTINCT filepath) FROM media_files;"), "40|40\n");
}

TEST_F(LibraryImportTest, ACloudRefusalLeavesTheRowUnsynced) {
  // Set before the hand-over, since the sync worker may send the description as soon as the row is
  // written.
  Cloud().SetFault("http500", "/api/media-library/add");
  const std::string path = WriteMedia("Heat (1995).mkv");
  test::CapturedLog log;
  library_->OnFileAdded(path);
  ASSERT_TRUE(WaitUntil([&] { return log.Contains("[ERROR] cannot save media to cloud!"); }));
  // The row is written before the cloud is asked, so a refusal costs only the synced mark and its
  // time, and the file stays in the library.
  EXPECT_EQ(Rows(), path + "|0|0\n");
  EXPECT_EQ(library_->SyncQueueSizeForTest(), 1) << "waits for the next try";
  EXPECT_FALSE(log.Contains("[SYNC] File:"));
  std::vector<RecentSyncedItem> recent;
  library_->GetRecentSynced(recent, 0, 0);
  // The recent list takes an item when its description has succeeded, not when the file is
  // recorded.
  EXPECT_TRUE(recent.empty());
}

TEST_F(LibraryImportTest, AFailedInsertSendsNothing) {
  const std::string path = WriteMedia("Heat (1995).mkv");
  // With no open database the insert must fail, while the file itself stays readable, so the
  // warning can only come from the insert.
  library_->CloseDatabase();
  test::CapturedLog log;
  library_->OnFileAdded(path);
  // Read without waiting, because the import runs inside OnFileAdded; only descriptions are left
  // to another thread.
  EXPECT_TRUE(log.Contains("WARN: Cannot add media file " + path + " into database"));
  EXPECT_TRUE(AddedMedia().empty());
}

// Files handed over together are written in one transaction: a row the
// database refuses (here a trigger, as a full disk would) takes the others
// back, so all are offered again and each is then recorded once.
TEST_F(LibraryImportTest, FilesHandedOverTogetherAreWrittenTogether) {
  std::vector<std::string> paths;
  for (int i = 0; i < 5; ++i) paths.push_back(WriteMedia("Music/" + std::to_string(i) + ".mp3", 512, i));
  paths.push_back(WriteMedia("Music/refused.mp3", 512, 9));
  paths.push_back(WriteMedia("notes.txt"));
  ASSERT_EQ(Sqlite3(DbPath(),
                    "CREATE TRIGGER refuse BEFORE INSERT ON media_files WHEN NEW.filepath LIKE '%refused%' "
                    "BEGIN SELECT RAISE(ABORT, 'refused'); END;"),
            "");
  // notes.txt was added last, so this is both the number of media files (6 of 7) and the index of
  // the one that is no media file.
  const size_t media = paths.size() - 1;
  std::vector<ImportOutcome> outcomes;
  library_->OnFilesAdded(paths, outcomes);
  ASSERT_EQ(outcomes.size(), paths.size());
  // The five good songs are told to retry as well, since their inserts were rolled back with the
  // refused one. Reporting them as recorded would lose them.
  for (size_t i = 0; i < media; ++i) EXPECT_EQ(outcomes[i], ImportOutcome::kRetry) << paths[i];
  // A file of a kind the library does not take gets a final answer, so the caller need not offer
  // it again.
  EXPECT_EQ(outcomes[media], ImportOutcome::kNever);
  EXPECT_EQ(Sqlite3(DbPath(), "SELECT count(*) FROM media_files;"), "0\n") << "nothing of the batch stays";

  ASSERT_EQ(Sqlite3(DbPath(), "DROP TRIGGER refuse;"), "");
  // The same vector is passed in again. The checks read it from index 0, so the call has to
  // replace the old outcomes and not append to them.
  library_->OnFilesAdded(paths, outcomes);
  for (size_t i = 0; i < media; ++i) EXPECT_EQ(outcomes[i], ImportOutcome::kRecorded) << paths[i];
  // A third offer changes nothing: files with a row are reported as known, which tells the caller
  // apart from files it has just recorded.
  library_->OnFilesAdded(paths, outcomes);
  for (size_t i = 0; i < media; ++i) EXPECT_EQ(outcomes[i], ImportOutcome::kKnown) << paths[i];
  EXPECT_EQ(Sqlite3(DbPath(), "SELECT count(*), count(DISTINCT filepath) FROM media_files;"), "6|6\n");
}

TEST_F(LibraryImportTest, AnUnreadableFileStaysPendingAndIsTriedAgain) {
  const std::string path = dir_.Join("media/Heat (1995).mkv");
  // No media file has been written yet in this test, and mkfifo does not make missing parent
  // folders.
  std::filesystem::create_directories(dir_.Join("media"));
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  test::CapturedLog log;
  library_->OnFileAdded(path);
  EXPECT_EQ(Rows(), "");
  EXPECT_TRUE(AddedMedia().empty());
  EXPECT_TRUE(log.Contains("WARN: cannot read media file " + path));

  // The pipe has to go before the file is written: opening a pipe for writing waits until somebody
  // reads from it.
  std::filesystem::remove(path);
  WriteMedia("Heat (1995).mkv");
  // The same path is accepted now because the failed read left no row behind that would make it
  // known.
  library_->OnFileAdded(path);
  ASSERT_TRUE(WaitUntilDescribed());
  EXPECT_EQ(Rows(), path + "|1|1\n");
}

TEST_F(LibraryImportTest, NumbersThatAreNotWholeStayUnsetAndTheFileIsStillDescribed) {
  test::TempDir patterns;
  // The groups use \w and not \d on purpose: "19x5" must match as a year and reach the conversion
  // to a number, where it fails. With \d the file would not be recognised at all.
  patterns.WriteFile("movies.patterns",
                     R"({"revision": 1, "normalizers": [], "post-normalizers": [], "patterns": [{"pattern": "/(\\w+) \\((\\w+)\\)\\.mkv$", "placeholders": )"
                     R"([{"idx": 1, "name": "title"}, {"idx": 2, "name": "year"}], "weight": 10}]})");
  // Empty normaliser lists: the shipped files' rewrites must not tidy the odd numbers away.
  patterns.WriteFile("tv.patterns",
                     R"({"revision": 1, "normalizers": [], "post-normalizers": [], )"
                     R"("patterns": [{"pattern": "/(\\w+)\\.S(\\w+)E(\\w+)\\.mkv$", "placeholders": )"
                     R"([{"idx": 1, "name": "series"}, {"idx": 2, "name": "season"}, {"idx": 3, "name": "episode"}], )"
                     R"("weight": 20}]})");
  // The library already holds a reference to this pattern manager, so loading the folder into it
  // is enough to change how files are recognised.
  ASSERT_TRUE(patterns_->InitFromFolderForTest(patterns.path()));
  struct Case {
    const char* name;
    const char* file;
    const char* field;  // the one field that is not a number
    const char* content_type;
    int year;
    int season;
    int episode;
  } cases[] = {
      {"year", "Heat (19x5).mkv", "year", "movie", -1, -1, -1},
      {"season", "Show.S0xE03.mkv", "season", "tv", -1, -1, 3},
      {"episode", "Show.S02E3b.mkv", "episode", "tv", -1, 2, -1},
  };
  int seed = 0;
  for (const Case& c : cases) {
    // Forgets the case before, so the one request awaited below belongs to this file.
    Cloud().ClearRequests();
    test::CapturedLog log;
    const std::string path = WriteMedia(c.file, 2048, ++seed);
    library_->OnFileAdded(path);
    const std::vector<JsonObject> media = AddedMedia(1);
    EXPECT_EQ(log.Count("is not a whole number"), 1u) << c.name << log.All();
    // The warning names the field and quotes its value, as in "year '", so this checks that the
    // right field was rejected.
    EXPECT_EQ(log.Count(std::string(c.field) + " '"), 1u) << c.name;
    EXPECT_TRUE(library_->HasFile(path)) << c.name;
    ASSERT_EQ(media.size(), 1u) << c.name;
    EXPECT_EQ(Text(media[0], "contentType"), c.content_type) << c.name;
    // Only the odd field is dropped. "Show.S02E3b.mkv" keeps season 2 and loses its episode, and
    // "Show.S0xE03.mkv" keeps episode 3 and loses its season.
    EXPECT_EQ(Int(media[0], "year"), c.year) << c.name;
    EXPECT_EQ(Int(media[0], "parent_meta_no"), c.season) << c.name;
    EXPECT_EQ(Int(media[0], "meta_no"), c.episode) << c.name;
  }
}

TEST_F(LibraryImportTest, AddMediaFile) {
  const std::string film = WriteMedia("Heat (1995).mkv");
  const std::string song = WriteMedia("song.mp3");
  // The result has three forms: -1 for a file that is not taken, a positive id when the cloud was
  // told within the call, and 0 when the file is already known or was only queued.
  EXPECT_EQ(library_->AddMediaFile(song, true), -1) << "only videos";
  EXPECT_EQ(library_->AddMediaFile(dir_.Join("missing.mkv"), true), -1);
  // An empty file is skipped as a scan skips it: no row, no description.
  const std::string empty = WriteMedia("Empty (2000).mkv", 0);
  {
    test::CapturedLog log;
    EXPECT_EQ(library_->AddMediaFile(empty, true), -1);
    EXPECT_EQ(log.Count("skipped, an empty file: " + empty), 1u) << log.All();
  }
  EXPECT_FALSE(library_->HasFile(empty));
  EXPECT_TRUE(AddedMedia().empty());

  const int media_id = library_->AddMediaFile(film, true);
  EXPECT_GE(media_id, 1001);
  EXPECT_EQ(Rows(), film + "|1|1\n") << "marked synced, so the sync worker does not send it again";
  // With true the request is made before the call returns, so it is counted here without waiting.
  EXPECT_EQ(AddedMedia().size(), 1u);
  EXPECT_EQ(library_->AddMediaFile(film, true), 0) << "same size and fingerprint";
  EXPECT_EQ(AddedMedia().size(), 1u);
  std::vector<RecentSyncedItem> recent;
  library_->GetRecentSynced(recent, 0, 0);
  // Files sent directly do not enter the recent list, unlike those the sync worker describes after
  // an import.
  EXPECT_TRUE(recent.empty());

  // Queued instead: the sync worker describes it and marks it synced.
  const std::string later = WriteMedia("Se7en (1995).mp4");
  // With false there is no id to return yet. The second request arrives later, so the next line
  // waits until two are there.
  EXPECT_EQ(library_->AddMediaFile(later, false), 0);
  EXPECT_EQ(AddedMedia(2).size(), 2u);
  ASSERT_TRUE(WaitUntilDescribed());
  EXPECT_EQ(Rows(), film + "|1|1\n" + later + "|1|1\n");
}

TEST_F(LibraryImportTest, RemovedFilesAndDirectoriesChangeNothing) {
  const std::string path = WriteMedia("photo.jpg");
  library_->OnFileAdded(path);
  std::filesystem::remove(path);
  library_->OnFileRemoved(path);
  library_->OnDirRemoved(dir_.path());
  library_->OnDirAdded(dir_.path());
  // The row outlives its file: a removal event deletes nothing from the library.
  EXPECT_TRUE(library_->HasFile(path));
  EXPECT_TRUE(library_->HasDir(dir_.path()));
  // HasDir says yes even to a folder that does not exist, so its answer tells nothing about the
  // disk or the database.
  EXPECT_TRUE(library_->HasDir("/no/such/dir"));
}

TEST_F(LibraryImportTest, RecentListPagesAndKeepsTheNewestThousand) {
  // Titles 0 to 1004 go in and the five oldest drop out, leaving 5 to 1004. With the newest first,
  // index n holds title 1004 - n: index 10 is "994", and index 998 is "6" with only "5" after it.
  for (int i = 0; i < 1005; ++i) {
    RecentSyncedItem item;
    item.type = i % 2 == 0 ? "movie" : "album";
    item.title = std::to_string(i);
    if (item.type == "movie") item.extra.filename = item.title + ".mkv";
    library_->AddRecentSynced(item);
  }
  struct Case {
    const char* name;
    size_t start;
    size_t limit;
    size_t count;
    const char* first;
  } cases[] = {
      {"all", 0, 0, 1000, "1004"},
      {"a page", 10, 5, 5, "994"},
      {"the tail", 998, 10, 2, "6"},
      {"start at the end", 1000, 0, 1, "untouched"},
  };
  for (const Case& c : cases) {
    // Starts with one marked element, so the last case can show that a start at the end of the
    // list leaves the caller's vector as it was instead of emptying it.
    std::vector<RecentSyncedItem> out(1);
    out[0].title = "untouched";
    library_->GetRecentSynced(out, c.start, c.limit);
    ASSERT_EQ(out.size(), c.count) << c.name;
    EXPECT_EQ(out[0].title, c.first) << c.name;
  }
  std::vector<RecentSyncedItem> out;
  library_->GetRecentSynced(out, 0, 2);
  EXPECT_NE(out[0].ToJson().ToJsonString().find("\"extra\""), std::string::npos);
  // Title 1003 is odd and so an album. Its sync_time is empty because the test never set one, and
  // the field is still written.
  EXPECT_EQ(out[1].ToJson().ToJsonString(), R"({ "type": "album", "title": "1003", "sync_time": "" })")
      << "an album has no extra";
}

TEST_F(LibraryImportTest, LogoutWhileAnImportRunsLosesNoRow) {
  std::vector<std::string> paths;
  for (int i = 0; i < 120; ++i) {
    // Every tenth file is a video, 12 of the 120, so descriptions are being queued while the
    // database closes and opens.
    const std::string name = i % 10 == 0 ? "Films/Film " + std::to_string(i) + ".mkv" : "Music/" + std::to_string(i) + ".mp3";
    paths.push_back(WriteMedia(name, 1024, i));
  }
  std::atomic<bool> done{false};
  std::thread importer([&] {
    for (const std::string& path : paths) library_->OnFileAdded(path);
    done = true;
  });
  // Logout and a new login of the same account, while the import runs.
  for (int round = 0; round < 5 && !done; ++round) {
    // Files offered between this close and the open below get no row. Each round ends with the
    // database open, so the import can go on after the last one.
    library_->CloseDatabase();
    std::this_thread::yield();
    ASSERT_TRUE(library_->OpenDatabase(DbPath()));
  }
  importer.join();
  EXPECT_EQ(Sqlite3(DbPath(), "PRAGMA integrity_check;"), "ok\n");
  // How many files fell into a closed window depends on timing, so only the absence of duplicates
  // is checked: 1 means that both counts agree.
  EXPECT_EQ(Sqlite3(DbPath(), "SELECT count(*) = count(DISTINCT filepath) FROM media_files;"), "1\n");
  // What the closed windows missed is offered again by the importer's next
  // scan; afterwards every file has exactly one row.
  for (const std::string& path : paths) library_->OnFileAdded(path);
  EXPECT_EQ(Sqlite3(DbPath(), "SELECT count(*), count(DISTINCT filepath) FROM media_files;"), "120|120\n");
}

// A backslash is an ordinary character of a Linux file name: the cloud hears the
// name it stands in, whole.
TEST_F(LibraryImportTest, ABackslashBelongsToTheName) {
  const struct {
    const char* file;
    const char* content_type;
    const char* title;
  } cases[] = {
      {"Films/Back\\slash Film (2001).mkv", "movie", "Back\\slash Film"},
      {"TV/Either\\Or/Season 1/S01E03.mkv", "tv", "Either\\Or"},
  };
  int seed = 0;
  for (const auto& c : cases) {
    Cloud().ClearRequests();
    const std::string path = WriteMedia(c.file, 4096, ++seed);
    library_->OnFileAdded(path);
    const std::vector<JsonObject> media = AddedMedia(1);
    ASSERT_EQ(media.size(), 1u) << c.file;
    EXPECT_EQ(Text(media[0], "contentType"), c.content_type) << c.file;
    EXPECT_EQ(Text(media[0], "title"), c.title) << c.file;
    // On Linux std::filesystem splits a path only at "/", so the expected name keeps its
    // backslash.
    EXPECT_EQ(Text(media[0], "filename"), std::filesystem::path(path).filename().string()) << c.file;
  }
}

}  // namespace
}  // namespace LURNA
