// A library.db that is damaged, unreadable or on a full disk: damage in
// place noticed while open, the watch folders kept when a file goes aside,
// a file that cannot be read now left alone, and folder changes that answer
// what was stored.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "library_fixture.h"
#include "support/captured_log.h"
#include "support/other_user.h"
#include "support/own_namespace.h"
#include "support/test_clocks.h"
#include "watch/watch_folder_importer.h"

namespace fs = std::filesystem;

namespace LURNA {
namespace {

using namespace std::chrono_literals;
using test::OutsideSql;
using test::Sqlite3;

class LibraryDamageTest : public test::LibraryFixture {
 protected:
  WatchFolder Folder(const std::string& path) {
    WatchFolder folder;
    folder.path = path;
    folder.status = WatchFolderStatus::kWatching;
    return folder;
  }
  std::string MakeFolder(const std::string& name) {
    const std::string path = dir_.Join(name);
    fs::create_directories(path);
    return path;
  }
  void RemoveLibraryFiles() {
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      if (entry.path().filename().string().starts_with("library.db")) fs::remove(entry.path());
    }
  }
};

// Writes `bytes` at `offset` into the file itself (same inode), as a restore
// tool, an editor or a bad sector would.
void Overwrite(const std::string& path, std::streamoff offset, const std::string& bytes) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(file.is_open());
  file.seekp(offset);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(file.good());
}

// The file damaged in place after an outside checkpoint: the next write
// fails, which is noticed at once; the file is kept aside as .bad, a new
// library stands at the path, the listener (which stores the importer's
// folders again) is told once, and SQLite's own messages reach the log
// as lines of their own.
TEST_F(LibraryDamageTest, DamageInPlaceIsNoticedAtTheNextWrite) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> damage;
  } cases[] = {
      {"garbage over the first page", [](const std::string& db) { Overwrite(db, 0, std::string(4096, 'g')); }},
      {"garbage over the pages after the first",
       [](const std::string& db) { Overwrite(db, 4096, std::string(fs::file_size(db) - 4096, 'g')); }},
      {"cut to its first page", [](const std::string& db) { fs::resize_file(db, 4096); }},
      {"cut to nothing", [](const std::string& db) { fs::resize_file(db, 0); }},
  };
  LogIn();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> reopened{0};
    library_->SetReopenedListener([&reopened] { ++reopened; });
    CreateDb();
    const std::string folder = MakeFolder("folder");
    ASSERT_TRUE(library_->AddWatchFolder(Folder(folder)));
    for (int i = 0; i < 30; ++i) {
      library_->OnFileAdded(WriteMedia(std::string(c.name) + " " + std::to_string(i) + " (2001).mkv", 1000, i));
    }
    ASSERT_TRUE(WaitUntilDescribed());
    ASSERT_EQ(OutsideSql(DbPath(), "PRAGMA wal_checkpoint(TRUNCATE);"), "0|0|0\n");
    c.damage(DbPath());

    test::CapturedLog log;
    const std::string late = WriteMedia(std::string(c.name) + " Late (2002).mkv", 1000, 99);
    EXPECT_EQ(library_->OnFileAdded(late), ImportOutcome::kRetry);
    ASSERT_TRUE(WaitUntil([&] { return reopened.load() == 1; })) << log.All();
    EXPECT_EQ(log.Count("is damaged ("), 1u) << log.All();
    EXPECT_TRUE(log.Contains("[SQLite] ")) << log.All();
    for (const std::string& line : log.Messages()) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    EXPECT_TRUE(fs::exists(DbPath() + ".bad"));
    EXPECT_EQ(Sqlite3(DbPath(), "SELECT value FROM settings;"), "1.0\n");
    // The importer offers the file again with its rescan; it goes into the new library.
    EXPECT_EQ(library_->OnFileAdded(late), ImportOutcome::kRecorded);
    EXPECT_EQ(Sqlite3(DbPath(), "SELECT filepath FROM media_files;"), late + "\n");
    EXPECT_EQ(log.Count("is damaged ("), 1u);

    library_->CloseDatabase();
    RemoveLibraryFiles();
  }
}

// Damage in place after an outside checkpoint: garbage over every page but
// the first, where the schema stays readable.
void DamageTheRows(const std::string& db) {
  ASSERT_EQ(OutsideSql(db, "PRAGMA wal_checkpoint(TRUNCATE);"), "0|0|0\n");
  Overwrite(db, 4096, std::string(fs::file_size(db) - 4096, 'g'));
}

// The description store's connection is judged as the library's own: a
// mark that meets a damaged file is damage (the file is kept aside once),
// and the row whose mark failed is described again once the importer
// offers its file to the new library.
TEST_F(LibraryDamageTest, DamageMetByADescriptionIsDamage) {
  LogIn();
  std::atomic<int> reopened{0};
  library_->SetReopenedListener([&reopened] { ++reopened; });
  CreateDb();
  // The cloud takes the description late; the file is damaged meanwhile,
  // while the library's own connection has nothing to do.
  JsonObject stall;
  stall.SetString("kind", "stall");
  stall.SetString("path", "/api/media-library/add");
  stall.SetDouble("seconds", 1.5);
  Cloud().SetFault(stall);
  const std::string film = WriteMedia("Stalled (2001).mkv", 1000, 1);
  test::CapturedLog log;
  ASSERT_EQ(library_->OnFileAdded(film), ImportOutcome::kRecorded);
  ASSERT_EQ(Cloud().Requests("/api/media-library/add", 1).Size(), 1u);
  DamageTheRows(DbPath());

  ASSERT_TRUE(WaitUntil([&] { return reopened.load() == 1; })) << log.All();
  EXPECT_TRUE(log.Contains("cannot update synced_time in db! id: 1")) << log.All();
  EXPECT_EQ(log.Count("is damaged ("), 1u) << log.All();
  EXPECT_TRUE(fs::exists(DbPath() + ".bad"));
  EXPECT_FALSE(log.Contains("is synced to LuCloud")) << "a mark that failed is no sync";

  EXPECT_EQ(library_->OnFileAdded(film), ImportOutcome::kRecorded);
  ASSERT_TRUE(WaitUntilDescribed());
  EXPECT_EQ(Sqlite3(DbPath(), "SELECT synced FROM media_files;"), "1\n");
  EXPECT_EQ(Cloud().Requests("/api/media-library/add").Size(), 2u) << "described again";
}

// A read that fails at a step answers a failure, not the rows read until
// then (none, when the first page of rows is damaged), and the damage it
// found is damage.
TEST_F(LibraryDamageTest, AReadOfADamagedLibraryFailsAndIsDamage) {
  LogIn();
  std::atomic<int> reopened{0};
  library_->SetReopenedListener([&reopened] { ++reopened; });
  CreateDb();
  for (int i = 0; i < 30; ++i) library_->OnFileAdded(WriteMedia("Film " + std::to_string(i) + " (2001).mkv", 1000, i));
  ASSERT_TRUE(WaitUntilDescribed());
  std::vector<MediaFile> synced;
  ASSERT_TRUE(library_->GetSyncedFiles(synced, 0, 0));
  ASSERT_EQ(synced.size(), 30u);
  DamageTheRows(DbPath());

  test::CapturedLog log;
  EXPECT_FALSE(library_->GetSyncedFiles(synced, 0, 10));
  EXPECT_TRUE(synced.empty());
  ASSERT_TRUE(WaitUntil([&] { return reopened.load() == 1; })) << log.All();
  EXPECT_EQ(log.Count("is damaged ("), 1u) << log.All();
  EXPECT_TRUE(fs::exists(DbPath() + ".bad"));
}

// A file moved aside at start leaves its watch folders in the new library,
// to be scanned afresh; when none can be read, one ERROR says where the old
// file lies.
TEST_F(LibraryDamageTest, TheWatchFoldersOfALibraryMovedAsideAreKept) {
  const std::string one = MakeFolder("one");
  const std::string two = MakeFolder("two");
  struct Case {
    const char* name;
    std::function<void(const std::string&)> damage;
    const char* folders;  // in the new library
    bool lost;            // the ERROR about the list
  } cases[] = {
      {"a table of the library dropped",
       [](const std::string& db) { ASSERT_EQ(OutsideSql(db, "DROP TABLE media_files;"), ""); },
       "one|WATCHING|0\ntwo|WATCHING|0\n", false},
      {"garbage over the first page", [](const std::string& db) { Overwrite(db, 0, std::string(4096, 'g')); }, "",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CreateDb();
    ASSERT_TRUE(library_->AddWatchFolder(Folder(one)));
    ASSERT_TRUE(library_->AddWatchFolder(Folder(two)));
    ASSERT_TRUE(library_->SetWatchFolderScanTime(one, "1600000000"));
    ASSERT_TRUE(library_->SetWatchFolderStatus(one, WatchFolderStatus::kScanned));
    library_->CloseDatabase();
    c.damage(DbPath());

    test::CapturedLog log;
    ASSERT_TRUE(library_->OpenOrCreateDatabase(DbPath()));
    EXPECT_TRUE(fs::exists(DbPath() + ".bad"));
    EXPECT_EQ(Sqlite3(DbPath(), "SELECT replace(path, '" + dir_.path() + "/', ''), status, "
                                "ifnull(scan_time, 0) FROM watch_folders ORDER BY path;"),
              c.folders);
    EXPECT_EQ(log.Count("the watch folder list could not be recovered: the old library is kept as " + DbPath() +
                        ".bad"),
              c.lost ? 1u : 0u)
        << log.All();
    library_->CloseDatabase();
    RemoveLibraryFiles();
  }
}

// A file that cannot be read now (mode 000, for a user other than root) is
// the user's library all the same: it stays where it is, untouched, and the
// library is not available, with the reason in the log.
TEST_F(LibraryDamageTest, ALibraryThatCannotBeReadNowIsLeftAlone) {
  if (!test::AsOtherUser()) return test::RunAsOtherUser();
  CreateDb();
  ASSERT_TRUE(library_->AddWatchFolder(Folder(MakeFolder("folder"))));
  library_->CloseDatabase();
  ASSERT_EQ(::chmod(DbPath().c_str(), 0), 0);

  test::CapturedLog log;
  EXPECT_FALSE(library_->OpenOrCreateDatabase(DbPath()));
  EXPECT_FALSE(library_->IsDatabaseOpen());
  EXPECT_FALSE(fs::exists(DbPath() + ".bad"));
  EXPECT_TRUE(log.Contains("cannot open database! " + DbPath() + ": cannot be opened: Permission denied")) << log.All();

  // Once it can be read again, it is the same library.
  ASSERT_EQ(::chmod(DbPath().c_str(), 0600), 0);
  ASSERT_TRUE(library_->OpenOrCreateDatabase(DbPath()));
  std::vector<WatchFolder> folders;
  library_->GetWatchFolders(folders);
  EXPECT_EQ(folders.size(), 1u);
}

// The folders recorded by the importer over the library, by path: id and status.
std::map<std::string, int> Listed(WatchFolderImporter& importer) {
  std::vector<WatchFolder> folders;
  importer.GetWatchFolders(folders);
  std::map<std::string, int> listed;
  for (const WatchFolder& folder : folders) listed[folder.path] = folder.id;
  return listed;
}

// On a disk of its own that fills up, adding and removing a watch folder
// fail as the library's write fails: the importer's list stays what
// library.db holds, also after the library is opened again. With room, a
// folder added is listed with the id library.db gave it.
TEST_F(LibraryDamageTest, FolderChangesOnAFullDiskAnswerWhatWasStored) {
  if (!test::InOwnNamespace()) return test::RunInOwnNamespace({"-U", "-r", "-m"});
  const std::string disk = dir_.Join("disk");
  fs::create_directories(disk);
  std::string error;
  if (!test::MountTmpfs(disk, "1m", &error)) GTEST_SKIP() << "no tmpfs can be mounted here: " << error;
  const std::string db = disk + "/library.db";
  const std::string kept = MakeFolder("kept");
  const std::string added = MakeFolder("added");
  ASSERT_TRUE(library_->CreateDatabase(db));
  const std::atomic<int64_t> still{3};
  auto importer = std::make_unique<WatchFolderImporter>(test::WallFrom(still), test::SteadyFrom(still));
  ASSERT_TRUE(importer->Init(library_.get(), nullptr, nullptr));
  ASSERT_TRUE(importer->AddWatchFolder(kept));
  ASSERT_TRUE(importer->WaitForFirstScansForTest(50s));
  const std::string kept_id = Sqlite3(db, "SELECT id FROM watch_folders WHERE path = '" + kept + "';");
  EXPECT_EQ(std::to_string(Listed(*importer)[kept]) + "\n", kept_id) << "listed with its stored id";
  ASSERT_EQ(OutsideSql(db, "PRAGMA wal_checkpoint(TRUNCATE);"), "0|0|0\n");

  {
    std::ofstream filler(disk + "/filler", std::ios::binary);
    const std::string block(16 * 1024, 'x');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) filler.flush();
  }
  test::CapturedLog log;
  EXPECT_FALSE(importer->AddWatchFolder(added));
  EXPECT_FALSE(importer->DelWatchFolder(kept));
  EXPECT_EQ(Listed(*importer).size(), 1u);
  EXPECT_TRUE(Listed(*importer).contains(kept));
  EXPECT_TRUE(log.Contains("is not added: it could not be stored")) << log.All();
  EXPECT_TRUE(log.Contains("is not removed: its removal could not be stored")) << log.All();

  fs::remove(disk + "/filler");
  importer->Shutdown();
  library_->CloseDatabase();
  EXPECT_EQ(Sqlite3(db, "SELECT path FROM watch_folders;"), kept + "\n") << "what the importer listed";

  ASSERT_TRUE(library_->OpenDatabase(db));
  ASSERT_TRUE(importer->Init(library_.get(), nullptr, nullptr));
  EXPECT_TRUE(importer->AddWatchFolder(added));
  const std::string added_id = Sqlite3(db, "SELECT id FROM watch_folders WHERE path = '" + added + "';");
  EXPECT_NE(Listed(*importer)[added], 0);
  EXPECT_EQ(std::to_string(Listed(*importer)[added]) + "\n", added_id);
  EXPECT_TRUE(importer->DelWatchFolder(kept));
  EXPECT_EQ(Sqlite3(db, "SELECT path FROM watch_folders;"), added + "\n");
  importer->Shutdown();
}

// The names of this process's threads.
std::multiset<std::string> ThreadNames() {
  std::multiset<std::string> names;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) names.insert(name);
  }
  return names;
}

// A logout stops the importer and closes the library: no thread either of
// them started is left, the helpers that read and look at files included.
TEST_F(LibraryDamageTest, ALogoutLeavesNoThreadOfTheImportRunning) {
  LogIn();
  const std::string media = dir_.Join("media");
  for (int i = 0; i < 80; ++i) WriteMedia("Film " + std::to_string(i) + " (2001).mkv", 2000, i);
  const std::multiset<std::string> before = ThreadNames();
  std::atomic<int64_t> now{3};
  auto importer = std::make_unique<WatchFolderImporter>(test::WallFrom(now), test::SteadyFrom(now));
  CreateDb();
  ASSERT_TRUE(importer->Init(library_.get(), nullptr, nullptr));
  ASSERT_TRUE(importer->AddWatchFolder(media));
  ASSERT_TRUE(importer->WaitForFirstScansForTest(50s));
  now.store(20);
  ASSERT_TRUE(WaitUntil([&] { return importer->CacheSizeForTest() == 0; }));
  const std::multiset<std::string> running = ThreadNames();
  EXPECT_TRUE(running.contains("import check"));
  EXPECT_TRUE(running.contains("import reader"));

  importer->Shutdown();
  library_->CloseDatabase();
  // Other threads of the test program (the cloud client's) start and name
  // themselves when they like: only those of the import are counted.
  const std::multiset<std::string> after = ThreadNames();
  for (const char* name : {"import check", "import reader", "import cache", "watcher", "library sync"}) {
    EXPECT_EQ(after.count(name), before.count(name)) << name;
  }
}

}  // namespace
}  // namespace LURNA
