// The daemon opens the account's library at login and closes it at logout,
// deauthorisation and shutdown; a library that cannot be used or goes away
// never makes the import drop what it finds.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "foundation/json.h"
#include "platform/child_process.h"
#include "support/fake_cloud.h"
#include "library_rows.h"
#include "support/temp_dir.h"
#include "support/test_daemon.h"
#include "support/thread_helpers.h"

namespace LURNA {
namespace {

using test::QueryLibrary;

constexpr char kEmail[] = "libby@example.com";
constexpr char kPassword[] = "pw-libby-1";

std::string Status(const Json& answer) {
  std::string value;
  JsonObject(answer).GetString("status", value);
  return value;
}

std::string Error(const Json& answer) {
  std::string value;
  JsonObject(answer).GetString("error", value);
  return value;
}

// The names of the process's threads, as ps -L shows them.
std::set<std::string> ThreadNames(int pid) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::string name = test::ReadFile(task.path().string() + "/comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    names.insert(name);
  }
  return names;
}

size_t Count(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

TEST(DaemonLibraryTest, LoginOpensTheAccountLibraryAndLogoutClosesIt) {
  std::string error;
  auto cloud = test::FakeCloud::Start({std::string(kEmail) + ":" + kPassword}, &error);
  ASSERT_NE(cloud, nullptr) << error;
  test::TestDaemon daemon;
  ASSERT_TRUE(daemon.Start({"-s", "--debug", "--base-url", cloud->BaseUrl()}));
  ASSERT_TRUE(daemon.WaitUntilRunning()) << daemon.Log();
  EXPECT_NE(daemon.Log().find("Initializing LibraryManager ..."), std::string::npos);

  const std::string db = daemon.LogInAndWaitForLibrary(kEmail, kPassword);
  ASSERT_FALSE(db.empty()) << daemon.Log();
  const std::string login = std::string("email=") + kEmail + "&password=" + kPassword;
  EXPECT_EQ(Count(daemon.Log(), "Creating database file: " + db), 1u);
  struct stat info {};
  ASSERT_EQ(stat(db.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  ASSERT_EQ(Status(daemon.Command("logout")), "success");
  ASSERT_TRUE(daemon.WaitForLog("Database '" + db + "' is closed")) << daemon.Log();

  // The second login opens the same file; nothing is created again.
  ASSERT_EQ(Status(daemon.Command("login", login)), "success");
  EXPECT_EQ(Count(daemon.Log(), "Database '" + db + "' is opened"), 2u);
  EXPECT_EQ(Count(daemon.Log(), "Creating database file:"), 1u);
  EXPECT_FALSE(std::filesystem::exists(db + ".bak"));

  ASSERT_EQ(Status(daemon.Command("deauthorise")), "success");
  EXPECT_EQ(Count(daemon.Log(), "Database '" + db + "' is closed"), 2u);

  ASSERT_EQ(Status(daemon.Command("login", login)), "success");
  auto status = daemon.Interrupt();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0) << daemon.Log();
  const std::string log = daemon.Log();
  EXPECT_EQ(Count(log, "Database '" + db + "' is closed"), 3u) << "closed at shutdown";
  const size_t service = log.find("Stopping LuService ...");
  const size_t library = log.find("Stopping LibraryManager ...");
  const size_t patterns = log.find("Stopping PatternManager ...");
  const size_t uploads = log.find("Stopping UploadManager ...");
  ASSERT_NE(library, std::string::npos) << log;
  EXPECT_LT(service, library);
  EXPECT_LT(library, patterns);
  EXPECT_LT(patterns, uploads);
}

// Writes `bytes` at `offset` into the file itself (same inode), as a restore
// tool, an editor or a bad sector would.
void Overwrite(const std::string& path, std::streamoff offset, const std::string& bytes) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(file.is_open()) << path;
  file.seekp(offset);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(file.good()) << path;
}

// An outside checkpoint, as a backup tool makes: the daemon reads the file anew.
void CheckpointOutside(const std::string& db) {
  platform::ProcessOptions options;
  options.argv = {"/usr/bin/sqlite3", "-cmd", ".timeout 5000", db, "PRAGMA wal_checkpoint(TRUNCATE);"};
  std::string error;
  auto sqlite = platform::ChildProcess::Start(options, &error);
  ASSERT_TRUE(sqlite) << error;
  ASSERT_TRUE(sqlite->Wait(std::chrono::seconds(20)));
  ASSERT_EQ(sqlite->Output(), "0|0|0\n") << sqlite->ErrorOutput();
}

// Garbage over every page of library.db but its first, where the schema
// stays readable.
void DamageTheRows(const std::string& db) {
  CheckpointOutside(db);
  Overwrite(db, 4096, std::string(std::filesystem::file_size(db) - 4096, 'g'));
}

// The paths getWatchFolderList answers, one per line.
std::string Listed(const test::TestDaemon& daemon) {
  JsonArray folders;
  JsonObject(daemon.Command("getWatchFolderList")).GetArray("data", folders);
  std::string paths;
  for (unsigned i = 0; i < folders.Size(); ++i) {
    JsonObject folder;
    std::string path;
    if (folders.GetObject(i, folder) && folder.GetString("path", path)) paths += path + "\n";
  }
  return paths;
}

class DaemonLibraryFaultTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    cloud_ = test::FakeCloud::Start({std::string(kEmail) + ":" + kPassword}, &error);
    ASSERT_NE(cloud_, nullptr) << error;
    // The account's folder, where the first account's library lives.
    db_ = daemon_.dir().Join("LURNA/Users/1/library.db");
    std::filesystem::create_directories(daemon_.dir().Join("LURNA/Users/1"));
  }
  void StartAndLogIn() {
    ASSERT_TRUE(daemon_.Start({"-s", "--debug", "--base-url", cloud_->BaseUrl()}));
    ASSERT_TRUE(daemon_.WaitUntilRunning()) << daemon_.Log();
    ASSERT_EQ(Status(daemon_.Command("login", std::string("email=") + kEmail + "&password=" + kPassword)),
              "success");
  }
  // A folder of `count` small videos.
  std::string MediaFolder(int count) {
    for (int i = 0; i < count; ++i) {
      media_.WriteFile("Film " + std::to_string(i) + " (2001).mkv", "video " + std::to_string(i) + std::string(500, 'v'));
    }
    return media_.path();
  }
  // Logs in and watches a folder of `count` small videos, once each has its row.
  std::string LogInAndWatch(int count) {
    StartAndLogIn();
    EXPECT_TRUE(daemon_.WaitForLog("Database '" + db_ + "' is open")) << daemon_.Log();
    const std::string folder = MediaFolder(count);
    EXPECT_EQ(Status(daemon_.Command("addWatchFolder", "path=" + folder)), "success") << daemon_.Log();
    EXPECT_TRUE(test::WaitUntil([&] { return Count(Rows(), "\n") == static_cast<size_t>(count); },
                                std::chrono::seconds(60), std::chrono::milliseconds(20)))
        << daemon_.Log();
    return folder;
  }
  std::string Rows() { return QueryLibrary(db_, "SELECT filepath FROM media_files ORDER BY filepath"); }
  std::string Folders() { return QueryLibrary(db_, "SELECT path FROM watch_folders"); }

  std::unique_ptr<test::FakeCloud> cloud_;
  test::TestDaemon daemon_;
  test::TempDir media_;
  std::string db_;
};

TEST_F(DaemonLibraryFaultTest, AFileThatHoldsNoLibraryIsKeptAsBadAndTheImportGoesOn) {
  const std::string garbage(5000, 'g');
  daemon_.dir().WriteFile("LURNA/Users/1/library.db", garbage);
  StartAndLogIn();
  ASSERT_TRUE(daemon_.WaitForLog("Database '" + db_ + "' is open")) << daemon_.Log();
  EXPECT_NE(daemon_.Log().find("holds no library: kept as " + db_ + ".bad"), std::string::npos) << daemon_.Log();
  EXPECT_EQ(test::ReadFile(db_ + ".bad"), garbage);

  const std::string folder = MediaFolder(2);
  ASSERT_EQ(Status(daemon_.Command("addWatchFolder", "path=" + folder)), "success") << daemon_.Log();
  ASSERT_TRUE(test::WaitUntil([&] { return Count(Rows(), "\n") == 2; }, std::chrono::seconds(60),
                              std::chrono::milliseconds(50)))
      << daemon_.Log();
}

TEST_F(DaemonLibraryFaultTest, WithoutAUsableLibraryNothingIsWatchedOrScanned) {
  // Something the daemon may not move stands where the library belongs.
  std::filesystem::create_directories(db_);
  StartAndLogIn();
  ASSERT_TRUE(daemon_.WaitForLog("no usable library at " + db_)) << daemon_.Log();
  const std::string folder = MediaFolder(2);
  for (const char* command : {"addWatchFolder", "scanWatchFolder"}) {
    const Json answer = daemon_.Command(command, "path=" + folder);
    EXPECT_EQ(Status(answer), "error") << command;
    EXPECT_EQ(Error(answer), "Library not available!") << command;
  }
  EXPECT_TRUE(std::filesystem::is_directory(db_)) << "left where it was";
  EXPECT_EQ(daemon_.Log().find("Watchfolder " + folder), std::string::npos) << daemon_.Log();
  // The importer did not start: no watcher, no import cache.
  const std::set<std::string> threads = ThreadNames(daemon_.process()->pid());
  EXPECT_TRUE(threads.contains("heartbeat")) << "the threads are listed";
  EXPECT_FALSE(threads.contains("import cache"));
  EXPECT_FALSE(threads.contains("watcher"));
}

TEST_F(DaemonLibraryFaultTest, ALibraryDeletedWhileOpenIsCreatedAgainWithItsFoldersRescanned) {
  const std::string folder = LogInAndWatch(3);
  ASSERT_FALSE(HasFailure());
  const auto kLimit = std::chrono::seconds(60);
  const auto kPoll = std::chrono::milliseconds(50);

  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(db_ + suffix);
  // The next write (this file's row) finds the library gone.
  media_.WriteFile("Late (2002).mkv", "a late video" + std::string(500, 'l'));
  ASSERT_TRUE(test::WaitUntil([&] { return Count(Rows(), "\n") == 4; }, kLimit, kPoll)) << Rows() << daemon_.Log();
  EXPECT_EQ(Folders(), folder + "\n");
  const std::string log = daemon_.Log();
  EXPECT_EQ(Count(log, "was deleted or replaced while open"), 1u) << log;
  EXPECT_NE(log.find("library opened again: 1 watch folders stored again and rescanned"), std::string::npos) << log;

  // After a restart the library and its folder list are there.
  auto status = daemon_.Interrupt();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0) << daemon_.Log();
  EXPECT_EQ(Count(Rows(), "\n"), 4u);
  EXPECT_EQ(Folders(), folder + "\n");
}

// library.db damaged in place (same file, after an outside checkpoint) while
// the daemon runs: the failing write is noticed at once, the file is kept as
// .bad, and the new library holds the folder, rescanned, and the late file.
TEST_F(DaemonLibraryFaultTest, ALibraryDamagedInPlaceIsKeptAsideAndCreatedAgainWithItsFolders) {
  const std::string folder = LogInAndWatch(3);
  ASSERT_FALSE(HasFailure());
  const auto kLimit = std::chrono::seconds(60);
  const auto kPoll = std::chrono::milliseconds(50);

  CheckpointOutside(db_);
  Overwrite(db_, 0, std::string(4096, 'g'));
  media_.WriteFile("Late (2002).mkv", "a late video" + std::string(500, 'l'));
  ASSERT_TRUE(test::WaitUntil([&] { return Count(Rows(), "\n") == 4; }, kLimit, kPoll)) << Rows() << daemon_.Log();
  EXPECT_EQ(Folders(), folder + "\n");
  EXPECT_TRUE(std::filesystem::exists(db_ + ".bad"));
  const std::string log = daemon_.Log();
  EXPECT_EQ(Count(log, db_ + " is damaged ("), 1u) << log;
  EXPECT_NE(log.find("[SQLite] "), std::string::npos) << log;
  EXPECT_EQ(Count(log, "\nfile is not a database\n"), 0u) << "no bare SQLite lines";
  EXPECT_NE(log.find("library opened again: 1 watch folders stored again and rescanned"), std::string::npos) << log;
}

// A library whose rows are damaged while its watch-folder page is intact,
// found at start: the folder recovered into the new library is watched,
// listed and scanned at once, and a film added later is seen.
TEST_F(DaemonLibraryFaultTest, DamageFoundAtStartKeepsTheFoldersWatched) {
  const std::string folder = LogInAndWatch(3);
  ASSERT_FALSE(HasFailure());
  const auto kLimit = std::chrono::seconds(60);
  const auto kPoll = std::chrono::milliseconds(50);
  auto status = daemon_.Interrupt();
  ASSERT_TRUE(status);
  ASSERT_EQ(status->code, 0) << daemon_.Log();
  const std::string root_page = test::QueryLibrary(db_, "SELECT rootpage FROM sqlite_master WHERE name = 'media_files'");
  ASSERT_FALSE(root_page.empty());
  Overwrite(db_, (std::stoll(root_page) - 1) * 4096, std::string(4096, 'g'));

  // Started again with the saved account.
  ASSERT_TRUE(daemon_.Start({"-s", "--debug", "--base-url", cloud_->BaseUrl()}));
  ASSERT_TRUE(daemon_.WaitUntilRunning()) << daemon_.Log();
  ASSERT_TRUE(daemon_.WaitForLog("1 of 1 watch folders recovered")) << daemon_.Log();
  EXPECT_TRUE(std::filesystem::exists(db_ + ".bad"));
  ASSERT_TRUE(test::WaitUntil([&] { return Listed(daemon_) == folder + "\n"; }, kLimit, kPoll))
      << Listed(daemon_) << daemon_.Log();
  ASSERT_TRUE(test::WaitUntil([&] { return Count(Rows(), "\n") == 3; }, kLimit, kPoll)) << Rows() << daemon_.Log();
  media_.WriteFile("Late (2002).mkv", "a late video" + std::string(500, 'l'));
  ASSERT_TRUE(test::WaitUntil([&] { return Count(Rows(), "\n") == 4; }, kLimit, kPoll)) << Rows() << daemon_.Log();
  EXPECT_EQ(Folders(), folder + "\n");
}

// A description whose mark meets a damaged library: the description store's
// connection tells of the damage as the library's own does, the file is
// kept aside, and the videos are recorded and described again.
TEST_F(DaemonLibraryFaultTest, DamageFoundByADescriptionIsKeptAsideAndTheVideosDescribedAgain) {
  std::string error;
  test::FakeCloud::Options slow;
  slow.add_latency_ms = 3000;
  cloud_ = test::FakeCloud::Start({std::string(kEmail) + ":" + kPassword}, slow, &error);
  ASSERT_NE(cloud_, nullptr) << error;
  StartAndLogIn();
  ASSERT_TRUE(daemon_.WaitForLog("Database '" + db_ + "' is open")) << daemon_.Log();
  const std::string folder = MediaFolder(2);
  ASSERT_EQ(Status(daemon_.Command("addWatchFolder", "path=" + folder)), "success") << daemon_.Log();
  const auto kLimit = std::chrono::seconds(60);
  const auto kPoll = std::chrono::milliseconds(20);
  // Recorded, counted and "SCANNED": the import writes nothing more while
  // the first description waits for the cloud.
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        return Count(Rows(), "\n") == 2 && QueryLibrary(db_, "SELECT status FROM watch_folders") == "SCANNED\n";
      },
      kLimit, kPoll))
      << daemon_.Log();
  ASSERT_EQ(cloud_->Requests("/api/media-library/add", 1).Size(), 1u) << "the first description waits for the cloud";
  DamageTheRows(db_);

  ASSERT_TRUE(daemon_.WaitForLog(db_ + " is damaged (")) << daemon_.Log();
  ASSERT_TRUE(test::WaitUntil(
      [&] { return QueryLibrary(db_, "SELECT synced FROM media_files ORDER BY filepath") == "1\n1\n"; }, kLimit,
      kPoll))
      << Rows() << daemon_.Log();
  const std::string log = daemon_.Log();
  EXPECT_NE(log.find("cannot update synced_time in db!"), std::string::npos) << log;
  EXPECT_EQ(Count(log, db_ + " is damaged ("), 1u) << log;
  EXPECT_TRUE(std::filesystem::exists(db_ + ".bad"));
  EXPECT_EQ(Folders(), folder + "\n");
  // The film whose mark failed went to the cloud again.
  EXPECT_GE(cloud_->Requests("/api/media-library/add").Size(), 3u);
}

// A read of a damaged library answers an error to the command, never an
// empty list, and the damage it found is noticed: the file is kept aside.
TEST_F(DaemonLibraryFaultTest, AReadOfADamagedLibraryAnswersAnErrorAndIsDamage) {
  StartAndLogIn();
  ASSERT_TRUE(daemon_.WaitForLog("Database '" + db_ + "' is open")) << daemon_.Log();
  const std::string folder = MediaFolder(3);
  ASSERT_EQ(Status(daemon_.Command("addWatchFolder", "path=" + folder)), "success") << daemon_.Log();
  auto synced = [&] {
    JsonArray files;
    JsonObject(daemon_.Command("getRecentSyncedFiles")).GetArray("data", files);
    return files.Size();
  };
  ASSERT_TRUE(test::WaitUntil([&] { return synced() == 3u; }, std::chrono::seconds(60), std::chrono::milliseconds(50)))
      << daemon_.Log();
  DamageTheRows(db_);

  const Json answer = daemon_.Command("getRecentSyncedFiles");
  EXPECT_EQ(Status(answer), "error") << answer.ToJsonString();
  EXPECT_EQ(Error(answer), "error get recent synced files!");
  ASSERT_TRUE(daemon_.WaitForLog(db_ + " is damaged (")) << daemon_.Log();
  ASSERT_TRUE(test::WaitUntil([&] { return std::filesystem::exists(db_ + ".bad"); }, std::chrono::seconds(20),
                              std::chrono::milliseconds(20)));
}

// A logout joins what the import started: no thread of the importer or the
// library's import is left.
TEST_F(DaemonLibraryFaultTest, ALogoutLeavesNoImportThread) {
  StartAndLogIn();
  ASSERT_TRUE(daemon_.WaitForLog("Database '" + db_ + "' is open")) << daemon_.Log();
  const std::string folder = MediaFolder(60);
  ASSERT_EQ(Status(daemon_.Command("addWatchFolder", "path=" + folder)), "success") << daemon_.Log();
  ASSERT_TRUE(test::WaitUntil([&] { return Count(Rows(), "\n") == 60; }, std::chrono::seconds(60),
                              std::chrono::milliseconds(50)))
      << daemon_.Log();
  EXPECT_TRUE(ThreadNames(daemon_.process()->pid()).contains("import check"));
  ASSERT_EQ(Status(daemon_.Command("logout")), "success");
  ASSERT_TRUE(daemon_.WaitForLog("Database '" + db_ + "' is closed")) << daemon_.Log();
  const std::set<std::string> threads = ThreadNames(daemon_.process()->pid());
  for (const char* name : {"import check", "import reader", "import cache", "watcher", "library sync"}) {
    EXPECT_FALSE(threads.contains(name)) << name;
  }
}

}  // namespace
}  // namespace LURNA
