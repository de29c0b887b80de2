/*
 * Runs a real DownloadManager against a local HTTP server and a temporary folder, and judges it by
 * the ids it returns, the files on disk and the requests the server saw. The fixture hands each
 * test a manager that is not yet initialised; a test sets pauses or limits first, then calls
 * Initialize, with true where the saved task files matter. Downloads run on worker threads, so a
 * test waits for idleness, or for a request to arrive at a gate, before it checks anything. Gated
 * requests hold workers busy for as long as a test needs, and the gates have to open before the
 * managers are shut down.
 */
#include "transfer/download_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "download_fixture.h"
#include "media/url_helpers.h"
#include "support/captured_log.h"
#include "support/thread_helpers.h"
#include "support/http_test_server.h"

namespace fs = std::filesystem;

namespace LURNA {
namespace {

using namespace std::chrono_literals;
using Ids = std::vector<int>;

// The body expected from /file. It has 36 characters, which the size checks count on, and its
// first ten are the digits, which the resume test counts on.
constexpr const char* kContent = "0123456789abcdefghijklmnopqrstuvwxyz";

// Answers of the route /gate wait until the test opens their key (the
// query value "k"); records the order in which the keys arrived.
class Gates {
 public:
  // Blocks the server's thread for this request until the key is open. The key is what follows the
  // first '=', so "k=p50" gives "p50"; without a '=' npos + 1 wraps to 0 and the whole query is
  // the key.
  test::CannedAnswer Serve(const test::ReceivedRequest& request) {
    const std::string key = request.query.substr(request.query.find('=') + 1);
    std::unique_lock lock(mutex_);
    // Recorded before the wait, so that WaitForArrivals sees requests that are still held.
    arrived_.push_back(key);
    cv_.notify_all();
    // One condition variable serves both arrivals and openings, so each wake-up checks its own
    // condition again. A key opened before its request arrives does not block at all.
    cv_.wait(lock, [&] { return all_open_ || open_.count(key) != 0; });
    return {200, "application/octet-stream", "gated " + key, {}};
  }
  // A key stays open for good: later requests with the same key pass straight through.
  void Open(const std::string& key) {
    std::lock_guard lock(mutex_);
    open_.insert(key);
    cv_.notify_all();
  }
  // Also lets through keys that arrive later, which the cleanup relies on.
  void OpenAll() {
    std::lock_guard lock(mutex_);
    all_open_ = true;
    cv_.notify_all();
  }
  // Counts arrivals since the start of the test, not since the last call. Gives false after 20
  // seconds, so a request that never comes fails the test instead of hanging it.
  bool WaitForArrivals(size_t count) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 20s, [&] { return arrived_.size() >= count; });
  }
  // Returns a copy made under the lock, since server threads may still be adding keys.
  std::vector<std::string> Arrivals() {
    std::lock_guard lock(mutex_);
    return arrived_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> arrived_;
  std::set<std::string> open_;
  bool all_open_ = false;
};

class DownloadManagerTest : public test::DownloadFilesFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(DownloadFilesFixture::SetUp());
    server_.SetRoute("/gate", [this](const test::ReceivedRequest& request) { return gates_.Serve(request); });
    // Left uninitialised, so that a test can still change pauses and limits or check the state
    // before the start.
    manager_ = NewManager();
  }
  void TearDown() override {
    // Shutdown waits for running downloads, so a gate still closed here would block it for good.
    // This also covers a test that left early on a failed ASSERT.
    gates_.OpenAll();
    // Reaches managers that were never initialised or were already shut down by the test, so
    // Shutdown has to bear both.
    for (auto& manager : managers_) manager->Shutdown();
    DownloadFilesFixture::TearDown();
  }

  // A manager whose idle workers look at the queue every few milliseconds.
  DownloadManager* NewManager() {
    // The vector owns the managers. The plain pointer handed out stays valid when the vector
    // grows, because only the unique_ptr moves, not the manager.
    managers_.push_back(DownloadManager::CreateForTest());
    managers_.back()->SetWorkerPauseForTest(2ms);
    return managers_.back().get();
  }
  // A task that is not forced: AddTask first sends a HEAD request for it and learns size and file
  // time from the answer.
  DownloadTask Task(const std::string& path, const std::string& name) const {
    DownloadTask task;
    task.iUrl = server_.Url(path);
    task.iFileName = name;
    task.iDirectory = dir_.path();
    return task;
  }
  // A forced task is queued without a HEAD request, so its remote size stays unknown. Among
  // waiting tasks the higher priority goes first.
  DownloadTask Forced(const std::string& path, const std::string& name, int priority = 100) const {
    DownloadTask task = Task(path, name);
    task.iForce = true;
    task.iPriority = priority;
    return task;
  }
  // Idle means that nothing waits and nothing runs. It says nothing about success, so callers
  // check the outcome themselves.
  static bool WaitIdle(DownloadManager* manager) {
    return test::WaitUntil([manager] { return manager->IsIdle(); });
  }
  // Tells HEAD from GET, to separate asking about a file from fetching it. The query plays no part
  // in the match by path.
  int Requests(const std::string& path, const std::string& method) const {
    int count = 0;
    for (const auto& request : server_.RequestsTo(path)) count += request.method == method;
    return count;
  }

  // Members are destroyed in reverse order: the managers go first, then the folder, the gates and
  // the server that their downloads use.
  test::HttpTestServer server_;
  Gates gates_;
  test::TempDir dir_;
  std::vector<std::unique_ptr<DownloadManager>> managers_;
  // Points into managers_ and owns nothing.
  DownloadManager* manager_ = nullptr;
};

// Before Initialize each of these calls is refused and leaves the caller's objects as they were.
// An id of 0 means that nothing was queued; real ids start at 1.
TEST_F(DownloadManagerTest, NothingHappensBeforeInitialize) {
  DownloadTask task = Task("/file", "data.bin");
  EXPECT_EQ(manager_->AddTask(task), 0);
  EXPECT_EQ(task.iTargetPath, "") << "not even prepared";
  std::string body = "untouched";
  EXPECT_FALSE(manager_->FetchUrl(server_.Url("/ok"), body));
  EXPECT_EQ(body, "untouched");
  EXPECT_FALSE(manager_->SetCallback([](const DownloadTask*, int) {}, 1));
  RemoteFileInfo info;
  EXPECT_FALSE(manager_->GetRemoteUrlInfo(server_.Url("/file"), info));
  EXPECT_TRUE(server_.Requests().empty());
}

// With iSkip, AddTask fills in names and paths and then returns 0, without queueing the task or
// asking the server. The host "h" therefore never has to exist.
TEST_F(DownloadManagerTest, SkippedTasksComeBackPrepared) {
  ASSERT_TRUE(manager_->Initialize(false));
  const std::string cwd = fs::current_path().string();
  // An empty name is taken from the address without its query, and an empty or "." folder becomes
  // the current one. Of a given name only the last part counts: "../../etc/x.conf" in "/d" ends up
  // as "/d/x.conf", not outside the folder.
  const struct {
    const char* name;
    std::string url;
    std::string file;
    std::string folder;
    std::string expected_file;
    std::string expected_folder;
  } cases[] = {
      {"given", "http://h/a/movie.mp4", "x.bin", "/d", "x.bin", "/d"},
      {"from the address", "http://h/a/movie.trailer.mp4?x=1", "", "", "movie.trailer.mp4", cwd},
      {"current folder", "http://h/a/movie.mp4", "", ".", "movie.mp4", cwd},
      {"base name only", "http://h/a", "../../etc/x.conf", "/d", "x.conf", "/d"},
  };
  for (const auto& c : cases) {
    DownloadTask task;
    task.iUrl = c.url;
    task.iFileName = c.file;
    task.iDirectory = c.folder;
    task.iSkip = true;
    EXPECT_EQ(manager_->AddTask(task), 0) << c.name;
    EXPECT_EQ(task.iFileName, c.expected_file) << c.name;
    EXPECT_EQ(task.iDirectory, c.expected_folder) << c.name;
    // The hidden file a download is written to is named after its target, as ".lu_tmp_x.bin" for
    // "x.bin". Resuming depends on this fixed relation.
    EXPECT_EQ(task.iTempName, ".lu_tmp_" + c.expected_file) << c.name;
    EXPECT_EQ(task.iTargetPath, c.expected_folder + "/" + c.expected_file) << c.name;
  }
  // The address has no last path part to take a name from, so one is made up; only its beginning
  // and its ending are fixed.
  DownloadTask unnamed;
  unnamed.iUrl = "http://h/";
  unnamed.iSkip = true;
  manager_->AddTask(unnamed);
  // rfind with position 0 can match only at the very start, which makes it a test for the prefix.
  EXPECT_EQ(unnamed.iFileName.rfind("lu_", 0), 0u) << unnamed.iFileName;
  EXPECT_EQ(unnamed.iFileName.substr(unnamed.iFileName.size() - 4), ".dat");
  Ids all;
  EXPECT_EQ(manager_->GetAllIds(all), 0);
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(DownloadManagerTest, OnlyHttpAndHttpsAddressesAreFetched) {
  ASSERT_TRUE(manager_->Initialize(false));
  dir_.WriteFile("secret.txt", "local data");
  const std::string addresses[] = {"file://" + dir_.Join("secret.txt"), "ftp://127.0.0.1/x.txt",
                                   "dict://127.0.0.1/x", "httpx://127.0.0.1/x", "http://"};
  for (const std::string& url : addresses) {
    // A new capture for each address, so that the message for an earlier one cannot satisfy the
    // check.
    test::CapturedLog log;
    DownloadTask task;
    task.iUrl = url;
    task.iFileName = "copy.txt";
    task.iDirectory = dir_.path();
    // Forced, so that the 0 comes from the address check and not from a failed HEAD request.
    task.iForce = true;
    EXPECT_EQ(manager_->AddTask(task), 0) << url;
    // QueueTask can be called without AddTask, so it has to refuse the address by itself.
    DownloadTask queued = task;
    EXPECT_EQ(manager_->QueueTask(queued), 0) << url;
    std::string body;
    EXPECT_FALSE(manager_->FetchUrl(url, body)) << url;
    EXPECT_TRUE(log.Contains("Only http and https")) << url;
  }
  // The scheme is compared without regard to case.
  EXPECT_TRUE(DownloadManager::IsDownloadableUrl("HTTPS://example.com/a"));
  EXPECT_FALSE(fs::exists(dir_.Join("copy.txt")));
  Ids all;
  EXPECT_EQ(manager_->GetAllIds(all), 0);
}

TEST_F(DownloadManagerTest, DownloadsReportOnceAndShowInTheStatus) {
  ASSERT_TRUE(manager_->Initialize(false));
  std::mutex mutex;
  std::vector<std::string> reports;
  ASSERT_TRUE(manager_->SetCallback(
      [&](const DownloadTask* task, int user_data) {
        // The lock is needed because reports may come from worker threads while the test holds the
        // same vector.
        std::lock_guard lock(mutex);
        // Writes id, status and user data: "1:101:42" is task 1, finished, with the 42 given to
        // SetCallback.
        reports.push_back(std::to_string(task->iId) + ":" + std::to_string(task->iStatus) + ":" +
                          std::to_string(user_data));
      },
      42));
  DownloadTask task = Task("/file", "data.bin");
  EXPECT_EQ(manager_->AddTask(task), 1);
  EXPECT_EQ(task.iId, 1);
  EXPECT_EQ(task.iStatus, 105);
  EXPECT_EQ(task.iCachedPath, dir_.Join("data.bin"));
  // Waiting here before the second task is added fixes the order of the two reports.
  ASSERT_TRUE(WaitIdle(manager_));
  DownloadTask failing = Forced("/status/404", "missing.bin");
  EXPECT_EQ(manager_->AddTask(failing), 2);
  ASSERT_TRUE(WaitIdle(manager_));

  EXPECT_EQ(test::ReadFile(dir_.Join("data.bin")), kContent);
  EXPECT_TRUE(manager_->IsTaskDone(1));
  EXPECT_FALSE(manager_->IsTaskDone(2));
  EXPECT_FALSE(manager_->IsTaskDone(0));
  EXPECT_EQ(manager_->GetCurrentFileSize(1), 36);
  EXPECT_EQ(manager_->GetRemoteFileSize(1), 36);
  EXPECT_DOUBLE_EQ(manager_->GetDownloadedPercentage(1), 100.0);
  // Id 7 does not exist: the remote size is then -1, but the size on disk is 0.
  EXPECT_EQ(manager_->GetRemoteFileSize(7), -1);
  EXPECT_EQ(manager_->GetCurrentFileSize(7), 0);
  EXPECT_DOUBLE_EQ(manager_->GetDownloadedPercentage(2), 0.0) << "forced: no size known";
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(reports, (std::vector<std::string>{"1:101:42", "2:102:42"}));
  }
  JsonObject status;
  ASSERT_TRUE(manager_->GetStatus(status));
  EXPECT_EQ(status.ToJsonString(),
            R"({ "Task": [ { "Total": { "taskid": [ 1, 2 ], "count": 2 } }, )"
            R"({ "Downloading": { "taskid": [ ], "count": 0 } }, )"
            R"({ "Waiting": { "taskid": [ ], "count": 0 } }, )"
            R"({ "Remaining": { "taskid": [ ], "count": 0 } }, )"
            R"({ "Completed": { "taskid": [ 1 ], "count": 1 } }, )"
            R"({ "Errored": { "taskid": [ 2 ], "count": 1 } } ] })");
}

// There is no Initialize here: the status can be read from a manager that never started, and its
// lists appear even when empty.
TEST_F(DownloadManagerTest, StatusOfAnEmptyManagerHasSixEmptyLists) {
  JsonObject status;
  ASSERT_TRUE(manager_->GetStatus(status));
  EXPECT_EQ(status.ToJsonString(),
            R"({ "Task": [ { "Total": { "taskid": [ ], "count": 0 } }, )"
            R"({ "Downloading": { "taskid": [ ], "count": 0 } }, )"
            R"({ "Waiting": { "taskid": [ ], "count": 0 } }, )"
            R"({ "Remaining": { "taskid": [ ], "count": 0 } }, )"
            R"({ "Completed": { "taskid": [ ], "count": 0 } }, )"
            R"({ "Errored": { "taskid": [ ], "count": 0 } } ] })");
}

TEST_F(DownloadManagerTest, AKnownAddressIsFetchedAgainOnlyWhenItsFileTimeChanged) {
  ASSERT_TRUE(manager_->Initialize(false));
  DownloadTask first = Task("/file", "data.bin");
  ASSERT_EQ(manager_->AddTask(first), 1);
  ASSERT_TRUE(WaitIdle(manager_));

  // Same Last-Modified: the known task stands, only the server was asked.
  DownloadTask again = Task("/file", "other.bin");
  EXPECT_EQ(manager_->AddTask(again), 1);
  EXPECT_EQ(again.iFileName, "data.bin") << "the caller gets the known task";
  // One HEAD request for each of the two AddTask calls, but a single GET from the first.
  EXPECT_EQ(Requests("/file", "HEAD"), 2);
  EXPECT_EQ(Requests("/file", "GET"), 1);

  // Reusing the cache asks nobody.
  DownloadTask reuse = Task("/file", "data.bin");
  reuse.iReuseCached = true;
  EXPECT_EQ(manager_->AddTask(reuse), 1);
  EXPECT_EQ(Requests("/file", "HEAD"), 2);

  // Without a Last-Modified the address is queued again.
  DownloadTask undated = Task("/nolm", "nolm.txt");
  // Id 2, because the calls that gave back the known task used up no id.
  ASSERT_EQ(manager_->AddTask(undated), 2);
  ASSERT_TRUE(WaitIdle(manager_));
  DownloadTask undated_again = Task("/nolm", "nolm.txt");
  EXPECT_EQ(manager_->AddTask(undated_again), 3);

  // Forced: queued without a request; a failed information request queues nothing.
  const int heads = Requests("/file", "HEAD");
  DownloadTask forced = Task("/file", "data.bin");
  forced.iForce = true;
  EXPECT_EQ(manager_->AddTask(forced), 4);
  EXPECT_EQ(Requests("/file", "HEAD"), heads);
  ASSERT_TRUE(WaitIdle(manager_));
  DownloadTask unreachable;
  // Nothing is expected to listen on port 1, so the HEAD request fails at once and AddTask returns
  // 0.
  unreachable.iUrl = "http://127.0.0.1:1/x.bin";
  unreachable.iDirectory = dir_.path();
  EXPECT_EQ(manager_->AddTask(unreachable), 0);
  Ids all;
  // The four are 1 for /file, 2 and 3 for /nolm and 4 for the forced one; the unreachable address
  // left no entry.
  EXPECT_EQ(manager_->GetAllIds(all), 4);
}

TEST_F(DownloadManagerTest, AChangedFileIsFetchedAnewAndAFailedRefreshKeepsTheOldOne) {
  struct Version {
    int status;
    const char* last_modified;
    const char* body;
  };
  std::mutex mutex;
  Version current{200, "Wed, 21 Oct 2015 07:28:00 GMT", "version 1"};
  // The handler runs on the server's side and refers to locals of this test, so the mutex guards
  // the version and downloads have to be over before the body ends.
  server_.SetRoute("/versioned", [&](const test::ReceivedRequest&) {
    std::lock_guard lock(mutex);
    return test::CannedAnswer{current.status, "text/plain", current.body, {{"Last-Modified", current.last_modified}}};
  });
  const auto serve = [&](Version next) {
    std::lock_guard lock(mutex);
    current = next;
  };
  ASSERT_TRUE(manager_->Initialize(false));
  DownloadTask first = Task("/versioned", "v.txt");
  ASSERT_EQ(manager_->AddTask(first), 1);
  ASSERT_TRUE(WaitIdle(manager_));
  // A stale hidden file of the old version must not be resumed.
  dir_.WriteFile(".lu_tmp_v.txt", "stale");

  // A later Last-Modified than the one remembered makes AddTask queue the address again, under a
  // new id.
  serve({200, "Thu, 22 Oct 2015 07:28:00 GMT", "version 2"});
  DownloadTask changed = Task("/versioned", "v.txt");
  ASSERT_EQ(manager_->AddTask(changed), 2);
  ASSERT_TRUE(WaitIdle(manager_));
  EXPECT_TRUE(manager_->IsTaskDone(2));
  EXPECT_EQ(test::ReadFile(dir_.Join("v.txt")), "version 2");
  EXPECT_FALSE(fs::exists(dir_.Join(".lu_tmp_v.txt")));

  // The date changes once more, so task 3 is still queued; the status 500 then makes the download
  // itself fail.
  serve({500, "Fri, 23 Oct 2015 07:28:00 GMT", "broken"});
  DownloadTask broken = Task("/versioned", "v.txt");
  ASSERT_EQ(manager_->AddTask(broken), 3);
  ASSERT_TRUE(WaitIdle(manager_));
  Ids errored;
  EXPECT_EQ(manager_->GetErroredIds(errored), 1);
  EXPECT_EQ(test::ReadFile(dir_.Join("v.txt")), "version 2") << "nothing lost";
  // A failed refresh must not leave a set-aside copy beside the target.
  EXPECT_FALSE(fs::exists(dir_.Join(".lu_old_v.txt")));
}

TEST_F(DownloadManagerTest, WaitingTasksAreServedByPriority) {
  ASSERT_TRUE(manager_->Initialize(false));
  // Eight held downloads occupy all the workers, so the tasks added after them have to wait.
  for (int i = 0; i < 8; ++i) {
    DownloadTask busy = Forced("/gate?k=busy" + std::to_string(i), "busy" + std::to_string(i));
    ASSERT_GT(manager_->AddTask(busy), 0);
  }
  ASSERT_TRUE(gates_.WaitForArrivals(8));
  // These get the ids 9, 10 and 11 in this order. Sorted by priority 200, 100, 50 they are 10, 11,
  // 9.
  for (int priority : {50, 200, 100}) {
    DownloadTask task = Forced("/gate?k=p" + std::to_string(priority), "p" + std::to_string(priority), priority);
    ASSERT_GT(manager_->AddTask(task), 0);
  }
  Ids waiting;
  manager_->GetWaitingIds(waiting);
  EXPECT_EQ(waiting, (Ids{10, 11, 9}));
  Ids remaining;
  manager_->GetRemainingIds(remaining);
  // Remaining covers the 8 running and the 3 waiting tasks, with the waiting ones at the end in
  // the order they will be served.
  EXPECT_EQ(remaining.size(), 11u);
  EXPECT_EQ(Ids(remaining.end() - 3, remaining.end()), (Ids{10, 11, 9}));
  EXPECT_EQ(manager_->GetTaskCount(), 11);

  // Each busy download that ends frees one worker for the next task.
  for (int i = 0; i < 3; ++i) {
    // Opened one at a time, each followed by a wait for the next arrival. Were all three opened
    // together, the freed workers would race and the order of arrival would prove nothing.
    gates_.Open("busy" + std::to_string(i));
    ASSERT_TRUE(gates_.WaitForArrivals(9 + i));
  }
  const std::vector<std::string> arrivals = gates_.Arrivals();
  // The first eight arrivals are the busy tasks, in whatever order their workers ran, so they are
  // left out of the comparison.
  EXPECT_EQ(std::vector<std::string>(arrivals.begin() + 8, arrivals.end()),
            (std::vector<std::string>{"p200", "p100", "p50"}));
  gates_.OpenAll();
  ASSERT_TRUE(WaitIdle(manager_));
  Ids completed;
  EXPECT_EQ(manager_->GetCompletedIds(completed), 11);
}

TEST_F(DownloadManagerTest, OneAddressOrTargetIsNeverFetchedTwiceAtOnce) {
  ASSERT_TRUE(manager_->Initialize(false));
  DownloadTask first = Forced("/gate?k=one", "same.bin", 300);
  ASSERT_EQ(manager_->AddTask(first), 1);
  // The first task must be running before the others are added, or there would be nothing for them
  // to collide with.
  ASSERT_TRUE(gates_.WaitForArrivals(1));
  // Same address into another file, and another address into the same file,
  // both ahead of a third task.
  DownloadTask same_url = Forced("/gate?k=one", "copy.bin", 200);
  DownloadTask same_target = Forced("/gate?k=two", "same.bin", 200);
  DownloadTask other = Forced("/file", "other.bin", 100);
  ASSERT_EQ(manager_->AddTask(same_url), 2);
  ASSERT_EQ(manager_->AddTask(same_target), 3);
  ASSERT_EQ(manager_->AddTask(other), 4);
  // Task 4 has the lowest priority, so once it is done a worker has passed over tasks 2 and 3
  // although workers were free.
  ASSERT_TRUE(test::WaitUntil([&] { return manager_->IsTaskDone(4); }));
  Ids waiting;
  manager_->GetWaitingIds(waiting);
  EXPECT_EQ(waiting, (Ids{2, 3})) << "passed over while the first runs";
  EXPECT_EQ(gates_.Arrivals().size(), 1u);

  gates_.OpenAll();
  // Now task 2 fetches the address again into its own file, while task 3 finds same.bin in place
  // and leaves it, so "gated two" must not appear there.
  ASSERT_TRUE(WaitIdle(manager_));
  EXPECT_EQ(test::ReadFile(dir_.Join("same.bin")), "gated one") << "the target was there; nothing replaced it";
  EXPECT_EQ(test::ReadFile(dir_.Join("copy.bin")), "gated one");
}

TEST_F(DownloadManagerTest, AFailedDownloadResumesFromItsHiddenFile) {
  ASSERT_TRUE(manager_->Initialize(false));
  // The answer breaks off after 10 of the 36 bytes. The task fails, but its hidden file keeps what
  // came.
  DownloadTask cut = Forced("/file?cut=10", "data.bin");
  ASSERT_EQ(manager_->AddTask(cut), 1);
  ASSERT_TRUE(WaitIdle(manager_));
  Ids errored;
  EXPECT_EQ(manager_->GetErroredIds(errored), 1);
  EXPECT_EQ(test::ReadFile(dir_.Join(".lu_tmp_data.bin")), "0123456789");
  EXPECT_EQ(manager_->GetCurrentFileSize(1), 10);
  EXPECT_DOUBLE_EQ(manager_->GetDownloadedPercentage(1), 0.0) << "forced: remote size unknown";

  // A new task with the same folder and file name has the same hidden file, so it goes on at byte
  // 10 and asks for "bytes=10-".
  DownloadTask rest = Forced("/file", "data.bin");
  ASSERT_EQ(manager_->AddTask(rest), 2);
  ASSERT_TRUE(WaitIdle(manager_));
  EXPECT_TRUE(manager_->IsTaskDone(2));
  EXPECT_EQ(test::ReadFile(dir_.Join("data.bin")), kContent);
  const auto requests = server_.RequestsTo("/file");
  // Both are GET requests, since forced tasks send no HEAD.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].Header("Range").value_or(""), "bytes=10-");
}

TEST_F(DownloadManagerTest, UnfinishedTasksAreQueuedAgainAfterARestart) {
  // A manager whose workers never get to the queue.
  manager_->SetWorkerPauseForTest(1h);
  ASSERT_TRUE(manager_->Initialize(true));
  DownloadTask a = Forced("/file", "a.bin", 10);
  DownloadTask b = Forced("/nolm", "b.txt", 20);
  ASSERT_EQ(manager_->AddTask(a), 1);
  ASSERT_EQ(manager_->AddTask(b), 2);
  // Must not wait out the hour's pause. The tasks stay in the to-do file, and without a finished
  // task there is no done file.
  manager_->Shutdown();
  EXPECT_TRUE(fs::exists(TodoFile()));
  EXPECT_FALSE(fs::exists(DoneFile()));
  EXPECT_TRUE(server_.Requests().empty());

  DownloadManager* restarted = NewManager();
  ASSERT_TRUE(restarted->Initialize(true));
  // Works only because Initialize queues the restored tasks before it returns; otherwise the
  // manager would look idle at once.
  ASSERT_TRUE(WaitIdle(restarted));
  Ids completed;
  EXPECT_EQ(restarted->GetCompletedIds(completed), 2);
  DownloadTask restored;
  ASSERT_TRUE(restarted->FindTaskByUrl(server_.Url("/nolm"), restored));
  EXPECT_EQ(restored.iPriority, 20);
  // The target path is not in the file; it is built again from the saved folder and name.
  EXPECT_EQ(restored.iTargetPath, dir_.Join("b.txt"));
  EXPECT_EQ(test::ReadFile(dir_.Join("a.bin")), kContent);
  EXPECT_EQ(test::ReadFile(dir_.Join("b.txt")), "no date");
  std::vector<DownloadTask> done;
  DownloadTaskFiles::LoadDownloadTaskFile(DoneFile(), done);
  EXPECT_EQ(done.size(), 2u);
  // Stopped before the third manager starts, because both would work on the same two files.
  restarted->Shutdown();

  // Nothing pending any more: the next start removes both files.
  DownloadManager* third = NewManager();
  ASSERT_TRUE(third->Initialize(true));
  EXPECT_TRUE(third->IsIdle());
  EXPECT_FALSE(fs::exists(TodoFile()));
  EXPECT_FALSE(fs::exists(DoneFile()));
}

TEST_F(DownloadManagerTest, RestoreTakesTheFirstEntryOfAnAddressAndSkipsFinishedOnes) {
  fs::create_directories(FilesFolder());
  const std::string folder = dir_.path();
  // Four entries: two for one address, one that the done file also names, and one that is no http
  // address. Just the first may be downloaded.
  std::ofstream(TodoFile()) << R"({"data": [)"
                            << R"({"url": ")" << server_.Url("/file") << R"(", "file": "first.bin", "path": ")"
                            << folder << R"("},)"
                            << R"({"url": ")" << server_.Url("/file") << R"(", "file": "second.bin", "path": ")"
                            << folder << R"("},)"
                            << R"({"url": ")" << server_.Url("/status/404") << R"(", "file": "failed.bin"},)"
                            << R"({"url": "file:///etc/passwd", "file": "passwd", "path": ")" << folder << R"("})"
                            << "]}";
  // An address alone is enough here, since finished tasks are matched by address.
  std::ofstream(DoneFile()) << R"({"data": [{"url": ")" << server_.Url("/status/404") << R"("}]})";
  // Has to exist before Initialize, which writes the message while it restores.
  test::CapturedLog log;
  ASSERT_TRUE(manager_->Initialize(true));
  ASSERT_TRUE(WaitIdle(manager_));
  Ids all;
  EXPECT_EQ(manager_->GetAllIds(all), 1);
  EXPECT_TRUE(fs::exists(dir_.Join("first.bin")));
  EXPECT_FALSE(fs::exists(dir_.Join("second.bin")));
  EXPECT_FALSE(fs::exists(dir_.Join("passwd")));
  EXPECT_TRUE(server_.RequestsTo("/status/404").empty()) << "a failed task is not retried";
  EXPECT_TRUE(log.Contains("Not restoring the download of 'file:///etc/passwd'")) << log.All();
}

TEST_F(DownloadManagerTest, ADamagedToDoFileIsKeptAndRestoresNothing) {
  fs::create_directories(FilesFolder());
  // JSON cut off in the middle. Initialize still succeeds: it moves this file aside as ".bad" and,
  // with nothing pending, deletes the done file.
  std::ofstream(TodoFile()) << "{\"data\": [";
  std::ofstream(DoneFile()) << "{\"data\": []}";
  ASSERT_TRUE(manager_->Initialize(true));
  EXPECT_TRUE(manager_->IsIdle());
  EXPECT_EQ(test::ReadFile(TodoFile() + ".bad"), "{\"data\": [");
  EXPECT_FALSE(fs::exists(TodoFile()));
  EXPECT_FALSE(fs::exists(DoneFile()));
}

TEST_F(DownloadManagerTest, FetchUrlCachesOnlyWhatItGot) {
  ASSERT_TRUE(manager_->Initialize(false));
  std::string body;
  ASSERT_TRUE(manager_->FetchUrl(server_.Url("/ok"), body));
  EXPECT_EQ(body, "hello");
  // Emptied, so that the second "hello" can come only from the cache and not from the first call.
  body.clear();
  ASSERT_TRUE(manager_->FetchUrl(server_.Url("/ok"), body));
  EXPECT_EQ(body, "hello");
  EXPECT_EQ(server_.RequestsTo("/ok").size(), 1u);

  // A failure leaves the caller's string alone and is not cached, so two attempts make two
  // requests.
  for (int attempt = 0; attempt < 2; ++attempt) {
    body = "untouched";
    EXPECT_FALSE(manager_->FetchUrl(server_.Url("/status/500"), body)) << attempt;
  }
  EXPECT_EQ(server_.RequestsTo("/status/500").size(), 2u) << "a failure is asked again";

  // The download's address cache is a different one.
  DownloadTask task = Forced("/nolm", "nolm.txt");
  ASSERT_EQ(manager_->AddTask(task), 1);
  ASSERT_TRUE(WaitIdle(manager_));
  // The address is already known from the task above, yet FetchUrl still has to deliver the body.
  ASSERT_TRUE(manager_->FetchUrl(server_.Url("/nolm"), body));
  EXPECT_EQ(body, "no date");
}

TEST_F(DownloadManagerTest, SizesOnDiskAreSixtyFourBit) {
  ASSERT_TRUE(manager_->Initialize(false));
  DownloadTask task = Forced("/status/404", "big.bin");
  ASSERT_EQ(manager_->AddTask(task), 1);
  ASSERT_TRUE(WaitIdle(manager_));
  // A sparse hidden file of 3 GiB, as a long interrupted download leaves it.
  fs::resize_file(dir_.Join(".lu_tmp_big.bin"), 3ll << 30);
  EXPECT_EQ(manager_->GetCurrentFileSize(1), 3ll << 30);
}

TEST_F(DownloadManagerTest, OnlyTheNewestFinishedTasksStay) {
  manager_->SetFinishedTaskLimitForTest(2);
  ASSERT_TRUE(manager_->Initialize(false));
  for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
    DownloadTask task = Task(std::string("/file?n=") + name, name);
    ASSERT_GT(manager_->AddTask(task), 0) << name;
    // Waiting after each task makes them finish in the order of their ids, so task 1 is surely the
    // oldest.
    ASSERT_TRUE(WaitIdle(manager_)) << name;
  }
  Ids all;
  manager_->GetAllIds(all);
  EXPECT_EQ(all, (Ids{2, 3}));
  DownloadTask forgotten;
  EXPECT_FALSE(manager_->GetTask(1, forgotten));
  // Its address left the cache too: it is asked about and queued anew.
  DownloadTask again = Task("/file?n=a.bin", "a.bin");
  // Had the address still been known, its unchanged file time would have given back id 1. Ids of
  // dropped tasks are not used again.
  EXPECT_EQ(manager_->AddTask(again), 4);
}

// The bounds at their real size, with cheap entries: a quick 404 for each
// task, and workers that do not wait between tasks.
TEST_F(DownloadManagerTest, TheNewestThousandFinishedTasksAndTheirAddressesStay) {
  manager_->SetWorkerPauseForTest(1ms);
  manager_->SetWorkerIntervalForTest(0ms);
  ASSERT_TRUE(manager_->Initialize(false));
  const auto url = [this](int n) { return server_.Url("/status/404?n=" + std::to_string(n)); };
  // Failed tasks count as finished too. The n-th address gets id n, which the lookups below use.
  for (int n = 1; n <= 1001; ++n) {
    DownloadTask task;
    task.iUrl = url(n);
    task.iFileName = "f" + std::to_string(n);
    task.iDirectory = dir_.path();
    task.iForce = true;
    ASSERT_EQ(manager_->AddTask(task), n);
  }
  ASSERT_TRUE(WaitIdle(manager_));
  Ids all;
  ASSERT_EQ(manager_->GetAllIds(all), 1000);
  // The first to finish (workers run side by side: not always task 1) left.
  int dropped = 1001;
  for (int i = 0; i < 1000; ++i) {
    if (all[static_cast<size_t>(i)] != i + 1) {
      dropped = i + 1;
      break;
    }
  }
  // Any id that was not dropped will do.
  const int kept = dropped == 1 ? 2 : 1;
  // Its address left the cache too: a task that takes a known address as it
  // is gets queued anew for it, but not for an address still known.
  const auto reuse = [&](int n) {
    DownloadTask task;
    task.iUrl = url(n);
    task.iDirectory = dir_.path();
    task.iReuseCached = true;
    return manager_->AddTask(task);
  };
  // Gives back the old id and queues nothing, so the next new id is still 1002.
  EXPECT_EQ(reuse(kept), kept);
  EXPECT_EQ(reuse(dropped), 1002) << "task " << dropped;
}

TEST_F(DownloadManagerTest, FetchedBodiesOfTheNewestThousandAddressesStay) {
  ASSERT_TRUE(manager_->Initialize(false));
  const auto url = [this](int n) { return server_.Url("/ok?n=" + std::to_string(n)); };
  std::string body;
  // 1001 addresses, one more than the cache holds, so number 0 has to go.
  for (int n = 0; n <= 1000; ++n) ASSERT_TRUE(manager_->FetchUrl(url(n), body)) << n;
  ASSERT_EQ(server_.RequestsTo("/ok").size(), 1001u);
  // Asked before number 0, because fetching that one again stores it and pushes out another
  // address.
  ASSERT_TRUE(manager_->FetchUrl(url(1), body));
  EXPECT_EQ(server_.RequestsTo("/ok").size(), 1001u) << "still cached";
  ASSERT_TRUE(manager_->FetchUrl(url(0), body));
  EXPECT_EQ(server_.RequestsTo("/ok").size(), 1002u) << "the oldest address was dropped";
}

TEST(DownloadManagerDefaultsTest, IdleWorkersLookEveryThreeHundredMilliseconds) {
  // Created without the fixture, whose NewManager would shorten the pause.
  EXPECT_EQ(DownloadManager::CreateForTest()->WorkerCadenceForTest(), 300ms);
}

TEST_F(DownloadManagerTest, ShutdownLetsRunningDownloadsFinishAndAStartRunsAgain) {
  ASSERT_TRUE(manager_->Initialize(false));
  DownloadTask task = Forced("/gate?k=slow", "slow.bin");
  ASSERT_EQ(manager_->AddTask(task), 1);
  // Without this wait Shutdown might find the task still queued instead of running.
  ASSERT_TRUE(gates_.WaitForArrivals(1));
  // Shutdown blocks this thread until the download ends, so another thread has to open the gate.
  // The short sleep gives Shutdown time to begin first.
  std::thread opener([this] {
    std::this_thread::sleep_for(20ms);
    gates_.Open("slow");
  });
  manager_->Shutdown();
  opener.join();
  EXPECT_TRUE(manager_->IsTaskDone(1));
  EXPECT_FALSE(manager_->IsStarted());
  std::string body;
  EXPECT_FALSE(manager_->FetchUrl(server_.Url("/ok"), body)) << "no client after a shutdown";

  // The same manager starts again and keeps its count, so the next id is 2.
  ASSERT_TRUE(manager_->Initialize(false));
  DownloadTask next = Forced("/file", "next.bin");
  EXPECT_EQ(manager_->AddTask(next), 2) << "ids go on";
  ASSERT_TRUE(WaitIdle(manager_));
  EXPECT_TRUE(manager_->IsTaskDone(2));
}

TEST(DownloadUrlToFolderTest, GivesTheCachePlaceWithoutDownloading) {
  test::TempDir dir;
  // Nothing is expected to answer on this port; the path has to come from the address alone.
  const std::string url = "http://127.0.0.1:1/media/poster.jpg";
  EXPECT_EQ(DownloadUrlToFolder(dir.path(), url, false), dir.path() + "/" + MakeCacheFileNameFromUrl(url));
  // The process-wide manager is not started: nothing can be queued.
  test::CapturedLog log;
  // With true the file would have to be fetched, and an empty path tells the caller that this
  // could not be queued.
  EXPECT_EQ(DownloadUrlToFolder(dir.path(), url, true), "");
  EXPECT_TRUE(log.Contains("Cannot add task to download manager! task.iUrl: " + url));
  // A file already there is just named.
  dir.WriteFile(MakeCacheFileNameFromUrl(url), "cached");
  // The existing file is found before the manager is needed, so it does not matter that none is
  // started.
  EXPECT_EQ(DownloadUrlToFolder(dir.path(), url, true), dir.path() + "/" + MakeCacheFileNameFromUrl(url));
}

}  // namespace
}  // namespace LURNA
