// library.db through the library manager: schema, creation and opening,
// media rows, watch folders and the queries of the command service.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "library/library_database.h"
#include "library_fixture.h"
#include "support/captured_log.h"

namespace LURNA {
namespace {

using test::OutsideSql;
using test::Sqlite3;

// The exact text `.schema` must print for a new library, so a change in spacing, column order or
// statement order fails the comparison. SQLite makes the sqlite_sequence table itself at the first
// AUTOINCREMENT table, which is why it stands between media_files and watch_folders. The tests
// below act through library_ and then read the file with the sqlite3 helper, so they check what
// was stored and not what the library remembers.
constexpr char kSchema[] =
    "CREATE TABLE media_files (id INTEGER PRIMARY KEY AUTOINCREMENT, media_id INTEGER DEFAULT NULL, "
    "meta_id INTEGER DEFAULT NULL, filepath TEXT, filesize INTEGER, luhash TEXT, added_time TEXT, "
    "modification_time TEXT, synced INTEGER DEFAULT 0, synced_time TEXT, uploading TEXT DEFAULT NULL, "
    "uploading_bytes INTEGER DEFAULT 0, uploaded INTEGER DEFAULT 0, uploaded_time TEXT DEFAULT NULL, "
    "update_time TEXT);\n"
    "CREATE TABLE sqlite_sequence(name,seq);\n"
    "CREATE TABLE watch_folders (id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT NOT NULL, scan_time TEXT, "
    "status TEXT, type TEXT, num_imported INTEGER DEFAULT 0, num_queued INTEGER DEFAULT 0, "
    "num_total INTEGER DEFAULT 0, num_unknown INTEGER DEFAULT 0, update_time TEXT);\n"
    "CREATE INDEX media_files_idx1 ON media_files(filepath);\n"
    "CREATE INDEX media_files_idx2 ON media_files(luhash);\n"
    "CREATE INDEX watch_folders_idx1 ON watch_folders(path);\n"
    "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT);\n";

// Rows differ just in the three fields an insert may compare: path, size and hash. The
// modification time is fixed and the other fields keep their defaults, so added_time and
// synced_time come out empty in the listings below.
MediaFile Row(const std::string& path, int64_t size, const std::string& hash) {
  MediaFile file;
  file.filepath = path;
  file.filesize = size;
  file.luhash = hash;
  file.modification_time = "2020-01-01T00:00:00Z";
  return file;
}

class LibraryDatabaseTest : public test::LibraryFixture {};

TEST_F(LibraryDatabaseTest, CreationWritesTheSchemaAndTheVersionRowOwnerOnly) {
  test::CapturedLog log;
  ASSERT_TRUE(CreateDb());
  EXPECT_TRUE(library_->IsDatabaseOpen());
  EXPECT_EQ(library_->GetDatabasePath(), DbPath());
  EXPECT_EQ(Sqlite3(DbPath(), ".schema"), kSchema);
  EXPECT_EQ(Sqlite3(DbPath(), "SELECT key, value FROM settings;"), "db.version|1.0\n");
  // WAL mode is stored in the database file, so a second connection sees it without setting it.
  EXPECT_EQ(Sqlite3(DbPath(), "PRAGMA journal_mode;"), "wal\n");
  struct stat info {};
  ASSERT_EQ(stat(DbPath().c_str(), &info), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions: read and write for
  // the owner, nothing for group and others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_TRUE(log.Contains("Creating database file: " + DbPath()));
  EXPECT_TRUE(log.Contains("Database '" + DbPath() + "' is created"));
  EXPECT_TRUE(log.Contains("Database '" + DbPath() + "' is opened"));
}

// The second creation at the same path must start empty and lose nothing: the one row moves away
// with the old file, and the new file counts zero. The library is closed in between, so that the
// row has to be in the file that is renamed.
TEST_F(LibraryDatabaseTest, CreationOverAnExistingFileKeepsItAsBak) {
  ASSERT_TRUE(CreateDb());
  ASSERT_EQ(library_->InsertMediaFile(Row("/m/a.mkv", 1, "a")), 0);
  library_->CloseDatabase();

  test::CapturedLog log;
  ASSERT_TRUE(CreateDb());
  EXPECT_TRUE(log.Contains("dbfile already exists! " + DbPath()));
  EXPECT_EQ(Sqlite3(DbPath() + ".bak", "SELECT filepath FROM media_files;"), "/m/a.mkv\n");
  EXPECT_EQ(Sqlite3(DbPath(), "SELECT count(*) FROM media_files;"), "0\n");
}

// The settings table is the last statement of the schema, so when it fails on the existing one,
// both other tables and their indexes have already been created. Finding settings alone afterwards
// therefore proves a rollback of the whole schema, not a failure at its first statement.
TEST_F(LibraryDatabaseTest, FailedCreationLeavesNoPartialSchema) {
  // A .bak that is taken keeps the existing file in place; its tables make
  // the schema fail. A file holding only watch_folders shows whether the
  // statements before the failing one were undone.
  ASSERT_EQ(Sqlite3(DbPath(), "CREATE TABLE settings (x);"), "");
  dir_.WriteFile("library.db.bak", "taken");
  test::CapturedLog log;
  EXPECT_FALSE(library_->CreateDatabase(DbPath()));
  EXPECT_FALSE(library_->IsDatabaseOpen());
  EXPECT_EQ(Sqlite3(DbPath(), ".tables"), "settings\n") << "media_files and watch_folders were rolled back";
  EXPECT_FALSE(log.Contains("is created"));
  // A backup from earlier is never overwritten to make room for a newer one.
  EXPECT_EQ(test::ReadFile(DbPath() + ".bak"), "taken");
}

// Nothing the open library does holds a snapshot that keeps a checkpoint
// from finishing, and closing it leaves every row in library.db and no WAL.
TEST_F(LibraryDatabaseTest, CheckpointsFinishWhileOpenAndACloseLeavesNoWal) {
  ASSERT_TRUE(LogIn());
  ASSERT_TRUE(CreateDb());
  for (int i = 0; i < 40; ++i) {
    library_->OnFileAdded(WriteMedia("Film " + std::to_string(i) + " (2001).mkv", 5000, i));
  }
  WatchFolder folder;
  folder.path = dir_.path();
  folder.status = "WATCHING";
  library_->AddWatchFolder(folder);
  // Every statement has run: inserts, path lookups, the sync worker's reads
  // and marks on its own connection, the watch folder's.
  ASSERT_TRUE(WaitUntilDescribed());
  // Without a WAL here the checkpoint below would have nothing to move, and its result would prove
  // nothing.
  ASSERT_TRUE(std::filesystem::exists(DbPath() + "-wal"));
  // busy = 0: every frame of the WAL went into the file, and it was emptied.
  EXPECT_EQ(OutsideSql(DbPath(), "PRAGMA wal_checkpoint(TRUNCATE);"), "0|0|0\n");
  // The checkpoint emptied the WAL, so this row and its sync mark start filling it again. That
  // leaves work for the close itself, which must bring them into library.db.
  library_->OnFileAdded(WriteMedia("Late (2002).mkv", 5000, 99));
  ASSERT_TRUE(WaitUntilDescribed());

  library_->CloseDatabase();
  EXPECT_FALSE(std::filesystem::exists(DbPath() + "-wal"));
  EXPECT_FALSE(std::filesystem::exists(DbPath() + "-shm"));
  // 40 films and the late one make 41. The sum of synced is 41 as well, so the marks written on
  // the worker's own connection reached the file along with the rows.
  EXPECT_EQ(Sqlite3(DbPath(), "SELECT count(*), sum(synced) FROM media_files;"), "41|41\n");
}

// Each case puts something at the path, opens it, and checks where the old content went and which
// rows the library then shows. An empty file and a valid database without the library's tables
// count as no library, just as garbage does.
TEST_F(LibraryDatabaseTest, AFileThatHoldsNoLibraryIsKeptAsBadAndANewOneCreated) {
  const std::string garbage(3000, 'g');
  struct Case {
    const char* name;
    std::function<void()> before;
    const char* kept_as;  // where the old content went; nullptr: nothing moved
    bool reopened;        // the old rows are still there
  } cases[] = {
      {"no file", [] {}, nullptr, false},
      {"garbage", [&] { dir_.WriteFile("library.db", garbage); }, "library.db.bad", false},
      {"empty file of a failed creation", [&] { dir_.WriteFile("library.db", ""); },
       "library.db.bad", false},
      {"a database of something else",
       [&] { ASSERT_EQ(Sqlite3(DbPath(), "CREATE TABLE other (x);"), ""); },
       "library.db.bad", false},
      {"garbage with a WAL beside it, older .bad kept",
       [&] {
         // With library.db.bad taken, the next free name is library.db.bad.1. The WAL has to move
         // under the matching name, because SQLite finds a WAL by its database's name and one left
         // behind would lie beside the new library.
         dir_.WriteFile("library.db.bad", "older");
         dir_.WriteFile("library.db", garbage);
         dir_.WriteFile("library.db-wal", garbage);
       },
       "library.db.bad.1", false},
      {"a library",
       [&] {
         ASSERT_TRUE(CreateDb());
         ASSERT_EQ(library_->InsertMediaFile(Row("/m/a.mkv", 1, "a")), 0);
         library_->CloseDatabase();
       },
       nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An ASSERT inside the lambda returns from the lambda alone. This wrapper ends the test too,
    // so that no case runs on a setup that failed.
    ASSERT_NO_FATAL_FAILURE(c.before());
    test::CapturedLog log;
    ASSERT_TRUE(library_->OpenOrCreateDatabase(DbPath()));
    EXPECT_TRUE(library_->IsDatabaseOpen());
    // The one row is there just when the file was a library. A zero shows a new file, and the
    // query succeeding at all shows that it has the schema.
    EXPECT_EQ(Sqlite3(DbPath(), "SELECT count(*) FROM media_files;"), c.reopened ? "1\n" : "0\n");
    EXPECT_EQ(Sqlite3(DbPath(), "SELECT value FROM settings;"), "1.0\n");
    if (c.kept_as != nullptr) {
      EXPECT_TRUE(log.Contains("holds no library: kept as " + dir_.Join(c.kept_as))) << log.All();
      EXPECT_TRUE(std::filesystem::exists(dir_.Join(c.kept_as)));
    } else {
      EXPECT_FALSE(log.Contains("holds no library")) << log.All();
    }
    // The case is picked by the word WAL in its name, so renaming it would silently skip these
    // checks.
    if (std::string(c.name).find("WAL") != std::string::npos) {
      EXPECT_EQ(test::ReadFile(dir_.Join("library.db.bad")), "older");
      EXPECT_EQ(test::ReadFile(dir_.Join("library.db.bad.1-wal")), garbage) << "the WAL went with its file";
    }
    library_->CloseDatabase();
    // The prefix also matches the .bad files and their WALs. If one stayed, the next case would
    // find its .bad name taken and its file would be kept under a numbered name.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      if (entry.path().filename().string().starts_with("library.db")) std::filesystem::remove(entry.path());
    }
  }
}

TEST_F(LibraryDatabaseTest, AFileThatCannotBeReadNowIsLeftAlone) {
  // A folder where the file should be: SQLite cannot open it, and whatever
  // stands there is not the library's to move.
  std::filesystem::create_directories(DbPath());
  test::CapturedLog log;
  EXPECT_FALSE(library_->OpenOrCreateDatabase(DbPath()));
  EXPECT_FALSE(library_->IsDatabaseOpen());
  // The folder is still there and has no .bad beside it: failing to open something is not taken as
  // proof that it holds no library.
  EXPECT_TRUE(std::filesystem::is_directory(DbPath()));
  EXPECT_FALSE(std::filesystem::exists(DbPath() + ".bad"));
  EXPECT_TRUE(log.Contains("cannot open database! " + DbPath())) << log.All();
}

// library.db deleted (or replaced) while open is noticed at the next write;
// the keeper opens or creates it again and tells its listener, and later
// writes go into the new file.
TEST_F(LibraryDatabaseTest, ALibraryGoneWhileOpenIsOpenedOrCreatedAgain) {
  struct Case {
    const char* name;
    bool replace_with_backup;  // else deleted with its WAL
  } cases[] = {{"deleted", false}, {"replaced by a backup", true}};
  ASSERT_TRUE(LogIn());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> reopened{0};
    // The listener holds a reference to this case's counter, so each case sets its own before it
    // opens the library.
    library_->SetReopenedListener([&reopened] { ++reopened; });
    const std::string backup = dir_.Join("backup.db");
    if (c.replace_with_backup) {
      // The backup is made by the library itself and closed again, which leaves its row in
      // backup.db with no WAL that the rename would have to carry along.
      ASSERT_TRUE(library_->CreateDatabase(backup));
      ASSERT_EQ(library_->InsertMediaFile(Row("/m/backup.mkv", 1, "b")), 0);
      library_->CloseDatabase();
    }
    ASSERT_TRUE(library_->OpenOrCreateDatabase(DbPath()));
    library_->OnFileAdded(WriteMedia(std::string(c.name) + " One (2001).mkv", 1000, 1));
    ASSERT_EQ(Sqlite3(DbPath(), "SELECT count(*) FROM media_files;"), "1\n");

    if (c.replace_with_backup) {
      // The rename puts another file at the path while the open connection still holds the old
      // one. The old -wal and -shm stay beside the backup, and the row check below shows that
      // nothing from them turns up in the reopened library.
      std::filesystem::rename(backup, DbPath());
    } else {
      // The empty suffix stands for library.db itself.
      for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(DbPath() + suffix);
    }
    test::CapturedLog log;
    const std::string two = WriteMedia(std::string(c.name) + " Two (2002).mkv", 1000, 2);
    library_->OnFileAdded(two);
    // The message is there as soon as the write returns, while reopening happens in the background
    // and has to be waited for.
    EXPECT_EQ(log.Count("was deleted or replaced while open"), 1u) << log.All();
    ASSERT_TRUE(WaitUntil([&] { return reopened.load() == 1; })) << log.All();
    EXPECT_TRUE(library_->IsDatabaseOpen());
    // The write that noticed the loss is not repeated by the library: the second film is missing
    // here in both cases, and a deleted library comes back empty.
    EXPECT_EQ(Sqlite3(DbPath(), "SELECT filepath FROM media_files;"), c.replace_with_backup ? "/m/backup.mkv\n" : "");
    // The file handed over while the library was gone is offered again by
    // the importer's rescan; a write now goes into the new file.
    library_->OnFileAdded(two);
    // A search and not an exact match, because in the backup case the backup's own row is listed
    // too.
    EXPECT_NE(Sqlite3(DbPath(), "SELECT filepath FROM media_files;").find(two), std::string::npos);
    // Still one message: the later write found the reopened file to be the one at its path.
    EXPECT_EQ(log.Count("was deleted or replaced while open"), 1u);

    library_->CloseDatabase();
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(DbPath() + suffix);
  }
}

// OpenDatabase, unlike OpenOrCreateDatabase, must not create a library, so no content may stand at
// the path afterwards.
TEST_F(LibraryDatabaseTest, OpeningAMissingFileFails) {
  test::CapturedLog log;
  EXPECT_FALSE(library_->OpenDatabase(DbPath()));
  EXPECT_TRUE(log.Contains("cannot open database! " + DbPath()));
  EXPECT_FALSE(library_->IsDatabaseOpen());
  EXPECT_FALSE(test::ReadFile(DbPath()).size() > 0);
}

// A duplicate is a row equal in path, size and hash together. Size 101 or hash h2 at the known
// path adds a row, so one path can have several: five inserts leave four rows, three of them for
// film.mkv.
TEST_F(LibraryDatabaseTest, InsertRefusesDuplicatesButNotChangedFiles) {
  ASSERT_TRUE(CreateDb());
  struct Case {
    const char* name;
    MediaFile file;
    int expected;
  } cases[] = {
      {"first", Row("/m/film.mkv", 100, "h1"), 0},
      {"same path, size and hash", Row("/m/film.mkv", 100, "h1"), kInsertDuplicate},
      {"changed size", Row("/m/film.mkv", 101, "h1"), 0},
      {"changed hash", Row("/m/film.mkv", 100, "h2"), 0},
      {"other path", Row("/m/other.mkv", 100, "h1"), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(library_->InsertMediaFile(c.file), c.expected) << c.name;
  EXPECT_EQ(Sqlite3(DbPath(), "SELECT filepath, filesize, luhash, synced, synced_time, added_time FROM media_files;"),
            "/m/film.mkv|100|h1|0||\n/m/film.mkv|101|h1|0||\n/m/film.mkv|100|h2|0||\n/m/other.mkv|100|h1|0||\n");
  library_->CloseDatabase();
  // With no open database the answer is kInsertFailed, which callers can tell from the refusal of
  // a duplicate.
  EXPECT_EQ(library_->InsertMediaFile(Row("/m/closed.mkv", 1, "c")), kInsertFailed);
}

// The import's insert looks its path up itself: one statement, no
// transaction around it, and a known path, changed or not, adds nothing.
TEST_F(LibraryDatabaseTest, AnInsertAtANewPathRefusesAKnownPathItself) {
  ASSERT_TRUE(CreateDb());
  // The library is closed because the functions under test take a connection as an argument, and
  // here they get one of the test's own.
  library_->CloseDatabase();
  SqliteConnection db;
  ASSERT_TRUE(OpenSqliteDatabase(DbPath(), db, false));
  struct Case {
    const char* name;
    MediaFile file;
    int expected;
  } cases[] = {
      {"first", Row("/m/film.mkv", 100, "h1"), 0},
      {"same path, size and hash", Row("/m/film.mkv", 100, "h1"), kInsertDuplicate},
      {"changed size and hash", Row("/m/film.mkv", 101, "h2"), kInsertDuplicate},
      {"other path", Row("/m/other.mkv", 100, "h1"), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InsertMediaFileAtNewPath(c.file, db), c.expected) << c.name;
    // SQLite answers 1 when no transaction is open, so neither an added nor a refused row leaves
    // one behind to hold a lock.
    EXPECT_EQ(sqlite3_get_autocommit(db.get()), 1) << c.name;
  }
  EXPECT_EQ(Sqlite3(DbPath(), "SELECT filepath, filesize, luhash, synced, synced_time, added_time FROM media_files;"),
            "/m/film.mkv|100|h1|0||\n/m/other.mkv|100|h1|0||\n");
  EXPECT_TRUE(MediaFilePathExists("/m/film.mkv", db));
  EXPECT_FALSE(MediaFilePathExists("/m/none.mkv", db));
  db.reset();
  // An empty connection makes the insert fail; it is not reported as a duplicate.
  EXPECT_EQ(InsertMediaFileAtNewPath(Row("/m/closed.mkv", 1, "c"), db), kInsertFailed);
}

TEST_F(LibraryDatabaseTest, SyncedFilesAreListedNewestFirstWithLimitAndOffset) {
  ASSERT_TRUE(CreateDb());
  library_->CloseDatabase();
  // 40 synced rows with times 00:00:00 .. 00:00:39 (inserted out of order)
  // and one unsynced row.
  std::string sql = "BEGIN;";
  for (int i = 0; i < 40; ++i) {
    // 7 and 40 share no factor, so each second from 0 to 39 comes up exactly once, in the order 0,
    // 7, 14, 21, 28, 35, 2 and so on. Ids and times therefore disagree, and a listing sorted by id
    // would fail.
    const int second = (i * 7) % 40;
    char time[32];
    // Seconds are padded to two digits because synced_time is text: without the zero, 9 would sort
    // after 10.
    std::snprintf(time, sizeof time, "2021-05-01T00:00:%02dZ", second);
    sql += "INSERT INTO media_files (filepath, filesize, luhash, synced, synced_time) VALUES ('/m/" +
           std::to_string(second) + ".mkv', 1, 'h', 1, '" + time + "');";
  }
  // This row must stay out of the listings but count in the total, which is why that is 41 with 40
  // synced.
  sql += "INSERT INTO media_files (filepath, filesize, luhash) VALUES ('/m/unsynced.mkv', 1, 'h');COMMIT;";
  ASSERT_EQ(Sqlite3(DbPath(), sql), "");
  ASSERT_TRUE(library_->OpenDatabase(DbPath()));

  // The newest row has second 39, so a page starts at 39 minus its offset: offset 20 gives 19, and
  // ten rows run down to 10. Offset 35 leaves just five rows, 4 to 0. Past the end the call still
  // succeeds with no rows, so the -1 is never used.
  struct Case {
    const char* name;
    int offset;
    int limit;
    int first;  // second of the first row
    size_t count;
  } cases[] = {
      {"all", 0, 0, 39, 40},
      {"limit 0 ignores the offset", 25, 0, 39, 40},
      {"rows 21 to 30", 20, 10, 19, 10},
      {"last page", 35, 10, 4, 5},
      {"past the end", 50, 10, -1, 0},
  };
  for (const Case& c : cases) {
    // The vector starts with one element, so a call that appended to it instead of replacing its
    // content would give a wrong count.
    std::vector<MediaFile> out{MediaFile()};
    ASSERT_TRUE(library_->GetSyncedFiles(out, c.offset, c.limit)) << c.name;
    ASSERT_EQ(out.size(), c.count) << c.name;
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].filepath, "/m/" + std::to_string(c.first - static_cast<int>(i)) + ".mkv") << c.name;
      EXPECT_TRUE(out[i].synced) << c.name;
    }
  }
  JsonObject counts;
  ASSERT_TRUE(library_->GetLibraryCounts(counts));
  EXPECT_EQ(counts.ToJsonString(), R"({ "total": 41, "num_synced": 40, "num_uploaded": 0, "num_uploading": 0 })");
  library_->CloseDatabase();
  std::vector<MediaFile> untouched{MediaFile()};
  EXPECT_FALSE(library_->GetSyncedFiles(untouched, 0, 0));
  // On a closed library the call fails before it touches the caller's vector, so the element put
  // in is still there.
  EXPECT_EQ(untouched.size(), 1u);
  EXPECT_FALSE(library_->GetLibraryCounts(counts));
}

TEST_F(LibraryDatabaseTest, WatchFolders) {
  ASSERT_TRUE(CreateDb());
  const std::string folder = dir_.path() + "/media";
  // The folder has to exist on disk, since AddWatchFolder refuses a path that does not, as the
  // missing one below shows.
  ASSERT_TRUE(std::filesystem::create_directories(folder));
  WatchFolder added;
  added.path = folder;
  added.status = "WATCHING";
  added.type = "video";
  library_->AddWatchFolder(added);
  library_->AddWatchFolder(added);  // one row per path
  {
    test::CapturedLog log;
    WatchFolder missing;
    missing.path = dir_.path() + "/missing";
    library_->AddWatchFolder(missing);
    EXPECT_TRUE(log.Contains("Path '" + missing.path + "' doesn't exist!"));
  }
  WatchFolder read;
  ASSERT_TRUE(library_->GetWatchFolder(folder, read));
  EXPECT_EQ(read.path, folder);
  EXPECT_EQ(read.status, "WATCHING");
  EXPECT_EQ(read.type, "video");

  EXPECT_TRUE(library_->SetWatchFolderStatus(folder, "SCANNED"));
  EXPECT_TRUE(library_->SetWatchFolderScanTime(folder, "1700000000"));
  EXPECT_TRUE(library_->AddImportedCount(folder, 5));
  EXPECT_TRUE(library_->AddImportedCount(folder, 3));
  std::vector<WatchFolder> all;
  library_->GetWatchFolders(all);
  // One row is left from three calls: the repeated path added none, and neither did the missing
  // one.
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].status, "SCANNED");
  EXPECT_EQ(all[0].scan_time, "1700000000");
  // AddImportedCount adds to the stored number instead of replacing it: 5 and then 3 give 8. The
  // total is a column of its own and stays 0.
  EXPECT_EQ(all[0].num_imported, 8) << "the count adds up";
  EXPECT_EQ(all[0].num_total, 0);

  // A folder whose scan time was never written reads "0".
  ASSERT_EQ(Sqlite3(DbPath(), "INSERT INTO watch_folders (path, scan_time) VALUES ('/x', '');"), "");
  all.clear();
  library_->GetWatchFolders(all);
  // The row for /x went in by plain SQL because AddWatchFolder checks that the path exists;
  // reading the list makes no such check.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].scan_time, "0");
  // The status was never given and is NULL in the row, which reads as an empty string.
  EXPECT_EQ(all[1].status, "");

  library_->DeleteWatchFolder(folder);
  EXPECT_FALSE(library_->GetWatchFolder(folder, read));
  library_->CloseDatabase();
  test::CapturedLog log;
  // With the library closed a setter answers false, and the missing database is also reported in
  // the log.
  EXPECT_FALSE(library_->SetWatchFolderStatus(folder, "SCANNED"));
  library_->GetWatchFolders(all);
  EXPECT_TRUE(log.Contains("No open database!"));
}

}  // namespace
}  // namespace LURNA
