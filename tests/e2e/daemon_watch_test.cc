// The daemon watches the account's watch folders after login: files found
// by the first scan and files dropped later reach library.db once each, and
// every video is described to the cloud once.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "foundation/json.h"
#include "support/fake_cloud.h"
#include "library_rows.h"
#include "support/temp_dir.h"
#include "support/test_daemon.h"
#include "support/thread_helpers.h"

namespace fs = std::filesystem;

namespace LURNA {
namespace {

using test::RowsByPath;

using namespace std::chrono_literals;

constexpr char kEmail[] = "walt@example.com";
constexpr char kPassword[] = "pw-walt-1";

std::string Status(const Json& answer) {
  std::string value;
  JsonObject(answer).GetString("status", value);
  return value;
}

// "busy|log|checkpointed" of a TRUNCATE checkpoint run by another
// connection, waiting up to 5 s for locks.
std::string OutsideCheckpoint(const std::string& db) {
  // This text is also what comes back when the database opens but the statement cannot be prepared
  // or gives no row, so any failure differs from a real result.
  std::string result = "cannot open";
  sqlite3* handle = nullptr;
  if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(handle, 5000);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(handle, "PRAGMA wal_checkpoint(TRUNCATE)", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      // A completed TRUNCATE leaves an empty WAL and gives "0|0|0". A blocked one starts with 1,
      // and a database that is not in WAL mode gives "0|-1|-1".
      result = std::to_string(sqlite3_column_int(stmt, 0)) + "|" + std::to_string(sqlite3_column_int(stmt, 1)) + "|" +
               std::to_string(sqlite3_column_int(stmt, 2));
    }
    // The statement has to go first, because sqlite3_close refuses a connection that still has
    // one. Finalizing null is harmless, so a failed prepare needs no branch of its own.
    sqlite3_finalize(stmt);
  }
  // SQLite usually hands out a handle even when opening fails, so the close stands outside the
  // success branch.
  sqlite3_close(handle);
  return result;
}

// Opens a connection of its own for one statement and sets no busy timeout, so a lock held by the
// daemon makes it fail at once. Callers must wait until the library is closed.
bool Execute(const std::string& db, const std::string& sql) {
  sqlite3* handle = nullptr;
  bool ok = sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
            sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(handle);
  return ok;
}

// 100 entries under `root`, named with `tag`: 30 films, 30 episodes, 20
// tracks (media), then 10 images, 5 samples and 5 hidden files (left out).
// Adds the media files to `media` and the videos to `videos`.
void MakeCollection(const std::string& root, const std::string& tag, std::set<std::string>& media,
                    std::set<std::string>& videos) {
  // The stream is a temporary, so each file is written and closed before the next one is begun.
  // The relative path in the content makes every file of a collection different.
  auto write = [&](const std::string& relative, bool is_media, bool is_video) {
    const fs::path path = fs::path(root) / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "content of " << relative << std::string(100, 'x');
    if (is_media) media.insert(path.string());
    if (is_video) videos.insert(path.string());
  };
  for (int i = 0; i < 30; ++i) {
    write("Films " + tag + "/Film " + tag + std::to_string(i) + " (2001).mkv", true, true);
  }
  for (int i = 0; i < 30; ++i) {
    // Adding 10 keeps the numbers at two digits, S01E10 to S01E39, so no episode's name is the
    // beginning of another's.
    write("Shows/Show " + tag + "/Season 1/Show." + tag + ".S01E" + std::to_string(i + 10) + ".mp4", true, true);
  }
  for (int i = 0; i < 20; ++i) {
    // Tracks are media but not videos: they must reach library.db, yet no cloud request is
    // expected for them.
    write("Music/Artist " + tag + "/Album/" + std::to_string(i + 10) + " Track " + tag + ".mp3", true, false);
  }
  // These last four loops make the 20 files that must stay out, each for its own reason: a
  // picture, a video in a Sample folder, a hidden file, and a plain name inside a hidden folder.
  for (int i = 0; i < 10; ++i) write("Pictures " + tag + "/cover " + std::to_string(i) + ".jpg", false, false);
  for (int i = 0; i < 5; ++i) write("Films " + tag + "/Sample/clip " + std::to_string(i) + ".mkv", false, false);
  for (int i = 0; i < 3; ++i) write("Films " + tag + "/.hidden " + std::to_string(i) + ".mkv", false, false);
  for (int i = 0; i < 2; ++i) write(".secret " + tag + "/film " + std::to_string(i) + ".mkv", false, false);
}

TEST(DaemonWatchTest, StoredFolderIsScannedAndWatchedAndEveryFileRecordedOnce) {
  std::string error;
  auto cloud = test::FakeCloud::Start({std::string(kEmail) + ":" + kPassword}, &error);
  ASSERT_NE(cloud, nullptr) << error;
  test::TestDaemon daemon;
  ASSERT_TRUE(daemon.Start({"-s", "--debug", "--base-url", cloud->BaseUrl()}));
  ASSERT_TRUE(daemon.WaitUntilRunning()) << daemon.Log();
  const std::string db = daemon.LogInAndWaitForLibrary(kEmail, kPassword);
  ASSERT_FALSE(db.empty()) << daemon.Log();
  const std::string login = std::string("email=") + kEmail + "&password=" + kPassword;

  // The watch folder is stored in the closed library, as a command would have stored it.
  ASSERT_EQ(Status(daemon.Command("logout")), "success");
  ASSERT_TRUE(daemon.WaitForLog("Database '" + db + "' is closed")) << daemon.Log();
  test::TempDir place;
  const std::string media_root = place.Join("media");
  const std::string outside = place.Join("outside");
  std::set<std::string> media;
  std::set<std::string> videos;
  MakeCollection(media_root, "A", media, videos);
  // The folder is filled before this row exists and before the next login, so its files can only
  // be found by the first scan, not as later changes.
  ASSERT_TRUE(Execute(db, "INSERT INTO watch_folders (path, status, type, scan_time) VALUES ('" + media_root +
                              "', 'WATCHING', '', '0')"));

  ASSERT_EQ(Status(daemon.Command("login", login)), "success");
  // 30 films, 30 episodes and 20 tracks make 80. Waiting for all of them keeps the first scan's
  // work apart from the files dropped next.
  ASSERT_TRUE(test::WaitUntil([&] { return RowsByPath(db).size() >= 80; }, 60s, 50ms)) << daemon.Log();

  // Dropped while watched: written in place, a tree made with its files at once, a folder moved in.
  MakeCollection(media_root + "/new", "B", media, videos);
  std::set<std::string> moved_media;
  std::set<std::string> moved_videos;
  MakeCollection(outside, "C", moved_media, moved_videos);
  // The rename puts the finished folder in place in one step, so none of its files is created or
  // written inside the watched tree. Both places lie in one temporary folder, as a rename cannot
  // cross file systems.
  fs::rename(outside + "/Films C", media_root + "/Films C");
  for (const auto& path : moved_media) {
    // Only paths that begin with the moved folder are carried over, with the outside root replaced
    // by media_root. The shows and music of C stay outside and must not turn up in the library.
    if (path.find(outside + "/Films C/") == 0) media.insert(media_root + path.substr(outside.size()));
  }
  for (const auto& path : moved_videos) {
    if (path.find(outside + "/Films C/") == 0) videos.insert(media_root + path.substr(outside.size()));
  }
  // Media: 80 of A, 80 of B and the 30 moved films of C. Videos: 60, 60 and 30.
  ASSERT_EQ(media.size(), 190u);
  ASSERT_EQ(videos.size(), 150u);

  // The wait accepts more rows than expected, so a surplus ends it at once and is reported by the
  // exact checks after shutdown rather than as a timeout.
  ASSERT_TRUE(test::WaitUntil([&] { return RowsByPath(db).size() >= media.size(); }, 90s, 50ms))
      << RowsByPath(db).size() << "\n" << daemon.Log();
  ASSERT_TRUE(test::WaitUntil([&] { return cloud->Requests("/api/media-library/add").Size() >= videos.size(); }, 60s, 50ms));

  // Nothing the running daemon does keeps a checkpoint from finishing.
  EXPECT_EQ(OutsideCheckpoint(db), "0|0|0");

  auto status = daemon.Interrupt();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0) << daemon.Log();
  // A clean shutdown leaves everything in library.db, and no WAL beside it.
  EXPECT_FALSE(fs::exists(db + "-wal")) << daemon.Log();
  EXPECT_FALSE(fs::exists(db + "-shm"));

  // Not const, because looking up a missing path with rows[path] adds it with a count of 0, which
  // then fails the comparison with 1. The size is therefore checked before those lookups.
  std::map<std::string, int> rows = RowsByPath(db);
  EXPECT_EQ(rows.size(), media.size());
  for (const auto& path : media) EXPECT_EQ(rows[path], 1) << path;
  for (const auto& [path, count] : rows) EXPECT_TRUE(media.contains(path)) << "not a media file: " << path;

  JsonArray added = cloud->Requests("/api/media-library/add");
  // The exact total, together with finding every video's name below, is what shows that each was
  // described once.
  EXPECT_EQ(added.Size(), videos.size());
  std::string bodies;
  for (unsigned i = 0; i < added.Size(); ++i) {
    JsonObject request;
    added.GetObject(i, request);
    bodies += request.ToJsonString() + "\n";
  }
  for (const auto& path : videos) {
    const std::string name = fs::path(path).stem().string();
    size_t count = 0;
    // The added dot stands for the start of the file extension, as in "Film A1 (2001).mkv". One
    // body may hold the name several times, so the count has only a lower bound.
    for (size_t at = bodies.find(name + "."); at != std::string::npos; at = bodies.find(name + ".", at + 1)) ++count;
    EXPECT_GE(count, 1u) << "not described: " << path;
  }

  const std::string log = daemon.Log();
  const size_t service = log.find("Stopping LuService ...");
  const size_t watch = log.find("Stopping WatchFolder ...");
  const size_t library = log.find("Stopping LibraryManager ...");
  // This comes before the comparisons because npos is the largest size_t: a missing line would
  // pass as being later than the service's.
  ASSERT_NE(watch, std::string::npos) << log;
  // Commands stop first, then the watcher, and last the library in which the watcher's finds are
  // recorded.
  EXPECT_LT(service, watch);
  EXPECT_LT(watch, library);
}

// A restart does not walk a folder whose import finished minutes before:
// its counts stand at once from library.db, and it is still watched.
TEST(DaemonWatchTest, ARestartDoesNotWalkAFinishedFolder) {
  std::string error;
  auto cloud = test::FakeCloud::Start({std::string(kEmail) + ":" + kPassword}, &error);
  ASSERT_NE(cloud, nullptr) << error;
  test::TestDaemon daemon;
  ASSERT_TRUE(daemon.Start({"-s", "--debug", "--base-url", cloud->BaseUrl()}));
  ASSERT_TRUE(daemon.WaitUntilRunning()) << daemon.Log();
  const std::string db = daemon.LogInAndWaitForLibrary(kEmail, kPassword);
  ASSERT_FALSE(db.empty()) << daemon.Log();
  test::TempDir place;
  const std::string root = place.Join("media");
  std::set<std::string> media;
  std::set<std::string> videos;
  MakeCollection(root, "A", media, videos);
  ASSERT_EQ(Status(daemon.Command("addWatchFolder", "path=" + root)), "success") << daemon.Log();
  // Compared as raw text, so spacing and key order count. The 80 is collection A without its 20
  // left-out files.
  const std::string done =
      R"("total_media_files": 80, "processed_media_files": { "total": 80 }, "unknown_media_files": 0)";
  auto progress = [&] { return JsonObject(daemon.Command("getWatchFolderStatus")).ToJsonString(); };
  // Gives an empty string unless exactly one folder is listed, so a missing or doubled folder
  // never looks like SCANNED.
  auto folder_status = [&] {
    JsonArray folders;
    JsonObject(daemon.Command("getWatchFolderList")).GetArray("data", folders);
    JsonObject folder;
    std::string status;
    if (folders.Size() == 1 && folders.GetObject(0, folder)) folder.GetString("status", status);
    return status;
  };
  ASSERT_TRUE(test::WaitUntil(
      [&] { return progress().find(done) != std::string::npos && folder_status() == "SCANNED"; }, 60s, 50ms))
      << progress() << "\n"
      << daemon.Log();
  // The scan must be finished and the exit clean before the restart, since the second run is to
  // take its counts from library.db.
  auto status = daemon.Interrupt();
  ASSERT_TRUE(status);
  ASSERT_EQ(status->code, 0) << daemon.Log();

  // Started again with the saved account.
  ASSERT_TRUE(daemon.Start({"-s", "--debug", "--base-url", cloud->BaseUrl()}));
  ASSERT_TRUE(daemon.WaitUntilRunning()) << daemon.Log();
  // Once this line is logged, the daemon has decided about the folder. Looking earlier for the
  // absence of a started scan would prove nothing.
  ASSERT_TRUE(daemon.WaitForLog(root + " was scanned ")) << daemon.Log();
  EXPECT_NE(daemon.Log().find("s ago: not scanned again at start"), std::string::npos);
  EXPECT_NE(progress().find(done), std::string::npos) << progress();
  EXPECT_EQ(folder_status(), "SCANNED");
  EXPECT_EQ(daemon.Log().find("scan of " + root + " started"), std::string::npos) << daemon.Log();
  // Written only after the scan was skipped, so this file can reach the library only if the folder
  // is still being watched.
  std::ofstream(root + "/Later (2003).mkv") << "content of a later film" << std::string(100, 'x');
  ASSERT_TRUE(test::WaitUntil([&] { return RowsByPath(db).contains(root + "/Later (2003).mkv"); }, 60s, 50ms))
      << daemon.Log();
  // 81 paths: the 80 from the first run and the later film.
  EXPECT_EQ(RowsByPath(db).size(), media.size() + 1);
  status = daemon.Interrupt();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0) << daemon.Log();
}

}  // namespace
}  // namespace LURNA
