// The sync worker: rows not yet synced when the database opens go to the
// cloud once and are marked synced.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "library_fixture.h"
#include "support/captured_log.h"

namespace LURNA {
namespace {

using namespace std::chrono_literals;
using test::Sqlite3;

class LibrarySyncTest : public test::LibraryFixture {
 protected:
  // Rows as an earlier opening left them: recorded, not synced.
  void StoreUnsynced(const std::vector<std::string>& paths) {
    std::string sql = "BEGIN;";
    for (const std::string& path : paths) {
      sql += "INSERT INTO media_files (filepath, filesize, luhash, synced, synced_time) VALUES ('" + path +
             "', 1, 'h', 0, '');";
    }
    ASSERT_EQ(Sqlite3(DbPath(), sql + "COMMIT;"), "");
  }
};

TEST_F(LibrarySyncTest, UnsyncedVideosAtOpenAreSentOnceAndMarked) {
  CreateDb();
  library_->CloseDatabase();
  StoreUnsynced({WriteMedia("Heat (1995).mkv", 1000, 1), WriteMedia("Se7en (1995).mp4", 1000, 2),
                 WriteMedia("Alien (1979).avi", 1000, 3), WriteMedia("a.mp3", 1000, 4), WriteMedia("b.mp3", 1000, 5)});
  // Logged out: the worker waits, and only the videos are queued.
  ASSERT_TRUE(library_->OpenDatabase(DbPath()));
  EXPECT_EQ(library_->SyncQueueSizeForTest(), 3u);
  test::CapturedLog log;
  // Not LogIn(), which forgets the requests: the worker starts at once.
  std::string error;
  ASSERT_EQ(client_->Login(kEmail, kPassword, &error), 0) << error;
  ASSERT_TRUE(WaitUntil([&] { return log.Count("is synced to LuCloud!") == 3; }));
  EXPECT_EQ(Sqlite3(DbPath(), "SELECT synced, synced_time <> '' FROM media_files ORDER BY id;"),
            "1|1\n1|1\n1|1\n0|0\n0|0\n");
  EXPECT_EQ(AddedMedia().size(), 3u);

  // The next opening sends nothing again.
  library_->CloseDatabase();
  ASSERT_TRUE(library_->OpenDatabase(DbPath()));
  EXPECT_EQ(library_->SyncQueueSizeForTest(), 0u);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(AddedMedia().size(), 3u);
}

TEST_F(LibrarySyncTest, AMissingFileEndsThePassAndTheRestFollowOnTheNextTick) {
  CreateDb();
  library_->CloseDatabase();
  StoreUnsynced({dir_.Join("media/Gone (2000).mkv"), WriteMedia("Heat (1995).mkv", 1000, 1)});
  LogIn();
  test::CapturedLog log;
  ASSERT_TRUE(library_->OpenDatabase(DbPath()));
  ASSERT_TRUE(WaitUntil([&] { return log.Count("is synced to LuCloud!") == 1; }));
  EXPECT_TRUE(log.Contains("[WARN] file doesn't exist! filepath: " + dir_.Join("media/Gone (2000).mkv")));
  EXPECT_EQ(Sqlite3(DbPath(), "SELECT synced FROM media_files ORDER BY id;"), "0\n1\n");
}

TEST_F(LibrarySyncTest, ACloseWaitsForOneCloudCallNotTheWholeQueue) {
  CreateDb();
  library_->CloseDatabase();
  StoreUnsynced({WriteMedia("One (2001).mkv", 1000, 1), WriteMedia("Two (2002).mkv", 1000, 2),
                 WriteMedia("Three (2003).mkv", 1000, 3)});
  LogIn();
  JsonObject stall;
  stall.SetString("kind", "stall");
  stall.SetString("path", "/api/media-library/add");
  stall.SetInt("seconds", 1);
  stall.SetInt("times", 3);
  Cloud().SetFault(stall);
  ASSERT_TRUE(library_->OpenDatabase(DbPath()));
  ASSERT_EQ(Cloud().Requests("/api/media-library/add", 1).Size(), 1u);
  library_->CloseDatabase();
  EXPECT_EQ(Cloud().Requests("/api/media-library/add").Size(), 1u) << "the pass stopped after the row in hand";
}

}  // namespace
}  // namespace LURNA
