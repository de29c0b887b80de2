// The sync worker: rows not yet synced when the database opens go to the
// cloud once and are marked synced; descriptions the cloud does not take
// are tried again with back-off while the library is open.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LuNetwork/http_client.h"
#include "library_fixture.h"
#include "support/captured_log.h"
#include "support/fault_proxy.h"
#include "support/test_clocks.h"

namespace LURNA {
namespace {

using namespace std::chrono_literals;
using test::Sqlite3;

class LibrarySyncTest : public test::LibraryFixture {
 protected:
  // The raw bodies of the /media-library/add requests so far, sorted: the
  // multiset of what the cloud received, token and encoding included.
  static std::vector<std::string> AddBodies() {
    std::vector<std::string> bodies;
    JsonArray requests = Cloud().Requests("/api/media-library/add");
    for (size_t i = 0; i < requests.Size(); ++i) {
      std::string body;
      JsonObject(requests[i]).GetString("body", body);
      bodies.push_back(body);
    }
    std::sort(bodies.begin(), bodies.end());
    return bodies;
  }

  // What the recent list says of `count` videos from `start`, their times left
  // out, sorted.
  static std::vector<std::string> RecentContents(LibraryManager& library, size_t start, size_t count) {
    std::vector<RecentSyncedItem> recent;
    library.GetRecentSynced(recent, start, count);
    std::vector<std::string> out;
    for (RecentSyncedItem& item : recent) {
      item.sync_time.clear();
      out.push_back(item.ToJson().ToJsonString());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // Holds back the cloud's next `times` answers to /media-library/add.
  static void StallAdds(int seconds, int times) {
    JsonObject stall;
    stall.SetString("kind", "stall");
    stall.SetString("path", "/api/media-library/add");
    stall.SetInt("seconds", seconds);
    stall.SetInt("times", times);
    Cloud().SetFault(stall);
  }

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
  EXPECT_EQ(library_->SyncQueueSizeForTest(), 3);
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
  EXPECT_EQ(library_->SyncQueueSizeForTest(), 0);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(AddedMedia().size(), 3u);
}

TEST_F(LibrarySyncTest, AMissingFileIsDroppedAndTheRestGoOn) {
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
  StallAdds(1, 3);
  ASSERT_TRUE(library_->OpenDatabase(DbPath()));
  ASSERT_EQ(Cloud().Requests("/api/media-library/add", 1).Size(), 1u);
  library_->CloseDatabase();
  EXPECT_EQ(Cloud().Requests("/api/media-library/add").Size(), 1u) << "the pass stopped after the row in hand";
}

// Imported videos leave the import thread: the senders describe them, four
// at a time, each exactly once and with the very bytes that describing them
// one by one on the caller's thread sends.
TEST_F(LibrarySyncTest, ImportedVideosAreDescribedOnceEachAsOneByOneWould) {
  LogIn();
  CreateDb();
  std::vector<std::string> videos;
  const char* names[] = {"Heat (1995).mkv", "Game.of.Thrones.S08E03.mkv", "Amélie (2001).avi",
                         "Back\\slash & more=1+1 %20.mp4", "Show/Season 2/Show - 2x05 - Title.mkv",
                         "Untitled.mov"};
  for (int round = 0; round < 4; ++round) {
    for (const char* name : names) {
      videos.push_back(WriteMedia("Set " + std::to_string(round) + "/" + name, 3000 + round, round));
    }
  }
  for (const std::string& path : videos) library_->OnFileAdded(path);
  ASSERT_TRUE(WaitUntilDescribed());
  EXPECT_EQ(Sqlite3(DbPath(), "SELECT count(*), sum(synced) FROM media_files;"), "24|24\n");
  const std::vector<std::string> imported = AddBodies();
  ASSERT_EQ(imported.size(), videos.size());

  // The same videos described again, one after the other on this thread,
  // each file read anew.
  Cloud().ClearRequests();
  for (const std::string& path : videos) ASSERT_TRUE(library_->SyncMedia(path)) << path;
  EXPECT_EQ(imported, AddBodies());
  EXPECT_EQ(RecentContents(*library_, 24, 24), RecentContents(*library_, 0, 24));
}

// The import never waits for the cloud: a file is recorded and the importer
// goes on while its description is still on its way.
TEST_F(LibrarySyncTest, TheImportDoesNotWaitForTheCloud) {
  LogIn();
  CreateDb();
  StallAdds(3, 1);  // longer than any hand-over; the test waits for it once
  const std::string path = WriteMedia("Heat (1995).mkv");
  library_->OnFileAdded(path);
  EXPECT_EQ(Sqlite3(DbPath(), "SELECT synced FROM media_files;"), "0\n") << "recorded, not yet described";
  ASSERT_EQ(Cloud().Requests("/api/media-library/add", 1).Size(), 1u);
  ASSERT_TRUE(WaitUntil([&] { return Sqlite3(DbPath(), "SELECT synced FROM media_files;") == "1\n"; }));
}

// A row can reach the queue twice (a refill after the queue ran full reads
// every unsynced row, also one an import is queueing): it is described once.
TEST_F(LibrarySyncTest, ARowQueuedAgainAfterItsDescriptionIsNotSentTwice) {
  LogIn();
  CreateDb();
  const std::string path = WriteMedia("Heat (1995).mkv");
  library_->OnFileAdded(path);
  ASSERT_TRUE(WaitUntilDescribed());
  MediaFile again;
  ASSERT_EQ(Sqlite3(DbPath(), "SELECT id FROM media_files;"), "1\n");
  again.id = 1;
  again.filepath = path;
  ASSERT_TRUE(library_->AddToSyncQueue(again));
  ASSERT_TRUE(WaitUntilDescribed());
  EXPECT_EQ(AddBodies().size(), 1u);
}

// The first description of a pass goes alone; once the cloud took it, four
// are on their way at once, and no more. Every answer is held back 2 s, so
// that the test sees them in flight (it takes about 4 s).
TEST_F(LibrarySyncTest, FourDescriptionsGoAtOnceAfterTheFirst) {
  LogIn();
  CreateDb();
  StallAdds(2, 5);
  for (int i = 0; i < 6; ++i) library_->OnFileAdded(WriteMedia("Film " + std::to_string(i) + " (2001).mkv", 900, i));
  JsonArray requests = Cloud().Requests("/api/media-library/add", 5);
  ASSERT_EQ(requests.Size(), 5u) << "the sixth waits for a free sender";
  int unanswered = 0;
  for (size_t i = 0; i < requests.Size(); ++i) {
    if (JsonObject(requests[i]).GetType("http_status") != JsonType::kInt) ++unanswered;
  }
  EXPECT_EQ(JsonObject(requests[0]).GetType("http_status"), JsonType::kInt) << "the first was answered alone";
  EXPECT_EQ(unanswered, 4);
  ASSERT_TRUE(WaitUntilDescribed());
  EXPECT_EQ(AddBodies().size(), 6u);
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
    library_->SetDescriptionClockForTest(test::SteadyFrom(now_));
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
  // When the next description may be sent, in the clock's seconds (0: at once).
  int64_t DueAt() {
    const std::optional<SteadyTime> due = library_->SyncDueAtForTest();
    return due ? test::SecondsOf(*due) : 0;
  }
  // Moves the clock to the next due try and waits until the worker made it.
  void AdvanceToNextTry(const std::function<bool()>& tried) {
    now_ = DueAt();
    ASSERT_TRUE(WaitUntil(tried)) << "at " << now_;
  }

  static constexpr const char* kAdd = "/api/media-library/add";
  std::unique_ptr<test::FaultProxy> proxy_;
  std::atomic<int64_t> now_{1'000'000};
  std::atomic<int64_t> wall_{2'000'000};  // the upload checker's steady clock, where a test sets it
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
    ASSERT_TRUE(WaitUntil([&] { return log.Contains("cannot save media to cloud!"); }));
    ASSERT_TRUE(WaitUntil([&] { return DueAt() > 0; }));
    EXPECT_EQ(SyncedColumn(), "0\n0\n0\n0\n");
    EXPECT_EQ(Tries(*proxy_), c.reaches_proxy ? 1u : 0u);
    EXPECT_EQ(log.Count("cannot save media to cloud!"), 1u);
    EXPECT_EQ(library_->SyncQueueSizeForTest(), 4);

    // Not before the pause is over; then one try per pass, the pause
    // doubling: 30, 60, 120, 240, 480, 600, 600 s.
    now_ += 29;
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(log.Count("cannot save media to cloud!"), 1u) << "not before 30 s";
    int64_t last = now_ - 29;
    for (int64_t pause : {30, 60, 120, 240, 480, 600, 600}) {
      const size_t failures = log.Count("cannot save media to cloud!");
      EXPECT_EQ(DueAt() - last, pause);
      last = DueAt();
      AdvanceToNextTry([&] { return log.Count("cannot save media to cloud!") == failures + 1; });
      // The pass ends, and sets the next pause, after the sender's line.
      ASSERT_TRUE(WaitUntil([&] { return DueAt() > now_; }));
    }
    EXPECT_EQ(Tries(*proxy_), c.reaches_proxy ? 8u : 0u) << "one failed call per pass";
    EXPECT_EQ(Arrived(), 0u);

    // The cloud is back: the next try describes all four, once each.
    proxy_->ClearFaults();
    AdvanceToNextTry([&] { return Arrived() == 4u; });
    ASSERT_TRUE(WaitUntil([&] { return SyncedColumn() == "1\n1\n1\n1\n"; })) << SyncedColumn();
    // A video imported now is described at once again.
    library_->OnFileAdded(WriteMedia(std::string(c.kind) + " Later (2002).mkv", 1000, 9));
    EXPECT_TRUE(WaitUntil([&] { return Arrived() == 5u; }));
    EXPECT_EQ(DueAt(), 0);

    library_->CloseDatabase();
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(DbPath() + suffix);
    Cloud().ClearRequests();
  }
}

// A row is marked synced when, and only when, the cloud took its
// description: the descriptions the proxy fails leave their rows unsynced,
// and each row is described once it is let through.
TEST_F(LibrarySyncOutageTest, OnlyDescriptionsTheCloudTookAreMarkedSynced) {
  LogIn();
  CreateDb();
  JsonObject fault;
  fault.SetString("kind", "http500");
  fault.SetString("path", kAdd);
  fault.SetInt("times", 2);
  proxy_->SetFault(fault);
  test::CapturedLog log;
  std::vector<std::string> videos;
  for (int i = 0; i < 10; ++i) {
    videos.push_back(WriteMedia("Film " + std::to_string(i) + " (2001).mkv", 1000, i));
    library_->OnFileAdded(videos.back());
  }
  // Whatever is synced is what the cloud received, at every quiet moment.
  auto synced_as_received = [&] {
    std::set<std::string> received;
    for (const JsonObject& media : AddedMedia()) {
      std::string directory, filename;
      media.GetString("directory", directory);
      media.GetString("filename", filename);
      received.insert(directory + "/" + filename);
    }
    std::set<std::string> synced;
    std::istringstream rows(Sqlite3(DbPath(), "SELECT filepath FROM media_files WHERE synced = 1;"));
    for (std::string row; std::getline(rows, row);) synced.insert(row);
    return synced == received;
  };
  for (size_t failures : {1u, 2u}) {
    ASSERT_TRUE(WaitUntil([&] { return log.Count("cannot save media to cloud!") == failures; }));
    ASSERT_TRUE(WaitUntil([&] { return DueAt() > now_; }));
    EXPECT_EQ(SyncedColumn(), "0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n");
    EXPECT_TRUE(synced_as_received());
    EXPECT_EQ(library_->SyncQueueSizeForTest(), 10);
    now_ = DueAt();
  }
  ASSERT_TRUE(WaitUntil([&] { return library_->SyncQueueSizeForTest() == 0; }));
  EXPECT_EQ(SyncedColumn(), "1\n1\n1\n1\n1\n1\n1\n1\n1\n1\n");
  EXPECT_TRUE(synced_as_received());
  EXPECT_EQ(Arrived(), 10u) << "each once";
  EXPECT_EQ(Tries(*proxy_), 12u);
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

// The pauses run on the queue's own steady clock: the library's other one
// (the upload checker's) moved an hour on ends none, nor does one moved
// back make it last an hour longer. (A wall clock cannot reach a pause at
// all: it is a type of its own.)
TEST_F(LibrarySyncOutageTest, AWallClockStepMovesNoPause) {
  library_->SetClockForTest(test::SteadyFrom(wall_));
  LogIn();
  CreateDb();
  JsonObject fault;
  fault.SetString("kind", "http500");
  fault.SetString("path", kAdd);
  fault.SetBool("persistent", true);
  proxy_->SetFault(fault);
  library_->OnFileAdded(WriteMedia("Heat (1995).mkv"));
  ASSERT_TRUE(WaitUntil([&] { return DueAt() > 0; }));
  ASSERT_EQ(Tries(*proxy_), 1u);
  for (int64_t step : {3600, -7200}) {
    SCOPED_TRACE(step);
    const size_t tries = Tries(*proxy_);
    wall_ += step;
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(Tries(*proxy_), tries) << "the pause is not over";
    AdvanceToNextTry([&] { return Tries(*proxy_) == tries + 1; });
    ASSERT_TRUE(WaitUntil([&] { return DueAt() > now_; }));
  }
}

// A description the cloud refuses for its own content is set aside and the
// others go on at once; a name that is not valid UTF-8 goes with U+FFFD in
// place of its bad bytes, which a strict cloud takes.
TEST_F(LibrarySyncOutageTest, ARefusedDescriptionHoldsNoOtherAndBadNamesGoAsValidUtf8) {
  LogIn();
  CreateDb();
  JsonObject fault;
  fault.SetString("kind", "invalid_json");  // with a body of its own: a JSON refusal
  fault.SetString("path", kAdd);
  fault.SetString("body", R"({"status": "error_invalid_parameter", "errorMessage": "'title' is too long."})");
  proxy_->SetFault(fault);
  JsonObject strict;
  strict.SetBool("strict_utf8", true);
  Cloud().AdminPost("config", strict);
  test::CapturedLog log;
  library_->OnFileAdded(WriteMedia("Refused (2000).mkv", 1000, 0));
  ASSERT_TRUE(WaitUntil([&] { return log.Contains("'title' is too long."); })) << log.All();
  const std::string bad = WriteMedia("Bad \xff\xfe name (2001).mkv", 1000, 1);
  for (int i = 2; i < 5; ++i) library_->OnFileAdded(WriteMedia("Film " + std::to_string(i) + " (2001).mkv", 1000, i));
  library_->OnFileAdded(bad);
  ASSERT_TRUE(WaitUntilDescribed());
  EXPECT_EQ(SyncedColumn(), "0\n1\n1\n1\n1\n");
  EXPECT_EQ(DueAt(), 0) << "no pause";
  EXPECT_EQ(log.Count("'title' is too long."), 1u);
  EXPECT_EQ(Arrived(), 4u) << "the proxy answered the refused one";
  std::set<std::string> names;
  for (const JsonObject& media : AddedMedia()) {
    std::string filename;
    media.GetString("filename", filename);
    names.insert(filename);
  }
  EXPECT_EQ(names.count("Bad \xef\xbf\xbd\xef\xbf\xbd name (2001).mkv"), 1u);
}

}  // namespace
}  // namespace LURNA
