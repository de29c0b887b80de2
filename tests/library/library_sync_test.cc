// The sync worker: rows not yet synced when the database opens go to the
// cloud once and are marked synced; descriptions the cloud does not take
// are tried again with back-off while the library is open.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "LuNetwork/http_client.h"
#include "library_fixture.h"
#include "support/captured_log.h"
#include "support/fault_proxy.h"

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

// The cloud behind the fault proxy, and a clock the test moves.
class LibrarySyncOutageTest : public LibrarySyncTest {
 protected:
  void SetUp() override {
    LibrarySyncTest::SetUp();
    std::string error;
    proxy_ = test::FaultProxy::Start(Cloud().port(), &error);
    ASSERT_NE(proxy_, nullptr) << error;
    client_->SetApiBaseUrl(proxy_->Url() + "/api");
    library_->SetClockForTest([this] { return now_.load(); });
  }
  void TearDown() override {
    LibrarySyncTest::TearDown();
    proxy_.reset();
    HttpClient::SetDefaultTotalTimeoutForTest(HttpClient::kDefaultTotalTimeoutMs);
  }

  // Tries of /media-library/add that reached the proxy, and that reached the cloud.
  static size_t Tries(test::FaultProxy& proxy) { return proxy.Requests(kAdd).Size(); }
  static size_t Arrived() { return Cloud().Requests(kAdd).Size(); }
  std::string SyncedColumn() { return Sqlite3(DbPath(), "SELECT synced FROM media_files ORDER BY id;"); }
  // Moves the clock to the next due try and waits until the worker made it.
  void AdvanceToNextTry(const std::function<bool()>& tried) {
    now_ = library_->SyncDueAtForTest();
    ASSERT_TRUE(WaitUntil(tried)) << "at " << now_;
  }

  static constexpr const char* kAdd = "/api/media-library/add";
  std::unique_ptr<test::FaultProxy> proxy_;
  std::atomic<int64_t> now_{1'000'000};
};

TEST_F(LibrarySyncOutageTest, VideosImportedDuringAnOutageAreDescribedOnceTheCloudIsBack) {
  struct Case {
    const char* kind;
    bool reaches_proxy;  // a refused port sees nothing
  } cases[] = {{"refuse", false}, {"http500", true}, {"invalid_json", true}};
  LogIn();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    CreateDb();
    proxy_->ClearRequests();
    JsonObject fault;
    fault.SetString("kind", c.kind);
    if (std::string(c.kind) != "refuse") fault.SetString("path", kAdd);
    fault.SetBool("persistent", true);
    proxy_->SetFault(fault);
    test::CapturedLog log;

    // During the outage: every video is recorded; the first description
    // fails and the others wait instead of failing one by one.
    std::vector<std::string> videos;
    for (int i = 0; i < 4; ++i) {
      videos.push_back(WriteMedia(std::string(c.kind) + " Film " + std::to_string(i) + " (2001).mkv", 1000, i));
      library_->OnFileAdded(videos.back());
    }
    EXPECT_EQ(SyncedColumn(), "0\n0\n0\n0\n");
    EXPECT_EQ(Tries(*proxy_), c.reaches_proxy ? 1u : 0u);
    EXPECT_EQ(log.Count("cannot save media to cloud!"), 1u);
    EXPECT_EQ(library_->SyncQueueSizeForTest(), 4u);

    // Not before the pause is over; then one try per pass, the pause
    // doubling: 30, 60, 120, 240, 480, 600, 600 s.
    now_ += 29;
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(log.Count("cannot save media to cloud!"), 1u) << "not before 30 s";
    int64_t last = now_ - 29;
    for (int64_t pause : {30, 60, 120, 240, 480, 600, 600}) {
      const size_t failures = log.Count("cannot save media to cloud!");
      EXPECT_EQ(library_->SyncDueAtForTest() - last, pause);
      last = library_->SyncDueAtForTest();
      AdvanceToNextTry([&] { return log.Count("cannot save media to cloud!") == failures + 1; });
    }
    EXPECT_EQ(Tries(*proxy_), c.reaches_proxy ? 8u : 0u) << "one failed call per pass";
    EXPECT_EQ(Arrived(), 0u);

    // The cloud is back: the next try describes all four, once each.
    proxy_->ClearFaults();
    AdvanceToNextTry([&] { return Arrived() == 4u; });
    ASSERT_TRUE(WaitUntil([&] { return SyncedColumn() == "1\n1\n1\n1\n"; })) << SyncedColumn();
    // A video imported now is described at once again.
    library_->OnFileAdded(WriteMedia(std::string(c.kind) + " Later (2002).mkv", 1000, 9));
    EXPECT_EQ(Arrived(), 5u);
    EXPECT_EQ(library_->SyncDueAtForTest(), 0);

    library_->CloseDatabase();
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(DbPath() + suffix);
    Cloud().ClearRequests();
  }
}

TEST_F(LibrarySyncOutageTest, ALateAnswerHoldsTheQueueForOneTimeOutPerPass) {
  HttpClient::SetDefaultTotalTimeoutForTest(500);
  CreateDb();
  library_->CloseDatabase();
  StoreUnsynced({WriteMedia("One (2001).mkv", 1000, 1), WriteMedia("Two (2002).mkv", 1000, 2),
                 WriteMedia("Three (2003).mkv", 1000, 3)});
  LogIn();
  JsonObject late;
  late.SetString("kind", "late");
  late.SetString("path", kAdd);
  late.SetInt("seconds", 5);
  late.SetBool("persistent", true);
  proxy_->SetFault(late);
  test::CapturedLog log;
  ASSERT_TRUE(library_->OpenDatabase(DbPath()));
  ASSERT_TRUE(WaitUntil([&] { return log.Contains("cannot save media to cloud!"); }));
  std::this_thread::sleep_for(1500ms);  // three time-outs' worth
  EXPECT_EQ(Tries(*proxy_), 1u) << "the other videos wait for the next pass";
  AdvanceToNextTry([&] { return Tries(*proxy_) == 2u; });
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(Tries(*proxy_), 2u);

  proxy_->ClearFaults();
  AdvanceToNextTry([&] { return SyncedColumn() == "1\n1\n1\n"; });
}

}  // namespace
}  // namespace LURNA
