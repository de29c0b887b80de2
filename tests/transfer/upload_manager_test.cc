// The upload manager with a recording delegate: queueing, the workers'
// course through a task, progress reports, status and removal.
#include "transfer/upload_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/json_array.h"
#include "support/captured_log.h"
#include "support/daemon_runner.h"
#include "support/temp_dir.h"
#include "support/thread_helpers.h"
#include "transfer/s3_upload_task.h"
#include "transfer/scripted_peer.h"
#include "transfer/test_content.h"
#include "transfer/upload_events.h"
#include "transfer/upload_recorder.h"

namespace LURNA {
namespace {

using namespace std::chrono_literals;
using test::UploadRecorder;

// A task whose upload the test plays: Start succeeds or fails as told and
// leaves the task uploading; the test moves it on.
class ScriptedTask : public UploadTask {
 public:
  explicit ScriptedTask(int id, bool startSucceeds = true) : start_succeeds_(startSucceeds) { SetId(id); }

  bool Verify() override { return false; }
  bool Start() override {
    ++starts;
    return start_succeeds_;
  }
  // Ends the task at once, with no transfer to wait for. The stall tests below cover aborting a
  // real one.
  void Abort() override {
    ++aborts;
    SetStatus(kUploadAbort);
  }

  // Atomic because the workers count while the test's thread reads.
  std::atomic<int> starts{0};
  std::atomic<int> aborts{0};

 private:
  const bool start_succeeds_;
};

// The manager's JSON status as plain values, so that a test can compare the whole task list at
// once.
struct Status {
  unsigned uploading = 0;
  unsigned queued = 0;
  int workers = 0;
  std::vector<std::pair<int, std::string>> tasks;  // id, status text
};

// No worker runs until a test calls Run or Start. Until then queued ids stay queued and a status
// set by hand is left alone.
class UploadManagerTest : public testing::Test {
 protected:
  // With reports 50 ms apart, the 300 ms sleeps in the tests span about six intervals, enough for
  // an unwanted extra call to show up.
  void SetUp() override { manager_->SetProgressIntervalForTest(50ms); }

  // Starts `workers` workers that report to the recorder.
  void Run(int workers) {
    manager_->SetDelegate(&recorder_);
    ASSERT_TRUE(manager_->Start(workers));
  }

  std::shared_ptr<ScriptedTask> Add(int id, bool startSucceeds = true) {
    auto task = std::make_shared<ScriptedTask>(id, startSucceeds);
    EXPECT_EQ(manager_->AddTask(task), id);
    return task;
  }

  Status GetStatus() {
    JsonObject json;
    manager_->GetStatus(json);
    Status status;
    // Compares the order of the keys as well, so each status read also checks the shape of the
    // JSON.
    EXPECT_EQ(json.Keys(), (std::vector<std::string>{"uploading", "queued", "workers", "tasks"}));
    json.GetUInt("uploading", status.uploading);
    json.GetUInt("queued", status.queued);
    json.GetInt("workers", status.workers);
    JsonArray tasks;
    json.GetArray("tasks", tasks);
    for (unsigned i = 0; i < tasks.Size(); ++i) {
      JsonObject task;
      tasks.GetObject(i, task);
      int id = 0;
      std::string text;
      task.GetInt("id", id);
      task.GetString("status", text);
      status.tasks.emplace_back(id, text);
    }
    return status;
  }

  bool WaitFor(const std::function<bool()>& condition) { return test::WaitFor(condition, 20s); }

  // Declared before manager_ and so destroyed after it: the workers may call the recorder until
  // the manager is gone.
  UploadRecorder recorder_;
  std::unique_ptr<UploadManager> manager_ = UploadManager::CreateForTest();
};

TEST_F(UploadManagerTest, AddTaskRules) {
  test::CapturedLog log;
  EXPECT_EQ(manager_->AddTask(nullptr), -1);
  EXPECT_EQ(manager_->AddTask(std::make_shared<ScriptedTask>(0)), -1);
  EXPECT_TRUE(log.Contains("[UploadManager::AddTask] invalid taskId: 0")) << log.All();

  auto first = Add(5);
  EXPECT_EQ(first->GetStatus(), kUploadPending);
  auto second = std::make_shared<ScriptedTask>(5);
  // A duplicate id is answered like a success, with the id itself, but the first task stays in
  // place. The second is left in kUploadNew and the queue still holds one entry.
  EXPECT_EQ(manager_->AddTask(second), 5);
  EXPECT_TRUE(log.Contains("[UploadManger::AddTask] task 5 already added!")) << log.All();
  EXPECT_EQ(manager_->GetTask(5), first);
  EXPECT_EQ(second->GetStatus(), kUploadNew);
  EXPECT_EQ(manager_->GetTask(6), nullptr);
  EXPECT_EQ(GetStatus().queued, 1u);
}

TEST_F(UploadManagerTest, RestartOnlyFromAbort) {
  for (int status = kUploadNew; status <= kUploadVerifying; ++status) {
    SCOPED_TRACE(status);
    // Each status gets an id of its own, so the tasks of earlier rounds don't get in the way.
    const int id = 10 + status;
    auto task = Add(id);
    task->SetStatus(status);
    // No worker empties the queue, so it grows with each round. Only the difference from this
    // count shows whether RestartTask queued the id again.
    const unsigned queued = GetStatus().queued;
    const bool restarted = manager_->RestartTask(id);
    EXPECT_EQ(restarted, status == kUploadAbort);
    EXPECT_EQ(task->GetStatus(), restarted ? kUploadPending : status);
    EXPECT_EQ(GetStatus().queued, queued + (restarted ? 1 : 0));
  }
  EXPECT_FALSE(manager_->RestartTask(99));
}

TEST_F(UploadManagerTest, StatusCountsWhatRuns) {
  Add(3);
  Add(1)->SetStatus(kUploadUploading);
  Add(2)->SetStatus(kUploadVerifying);
  Add(4);
  manager_->RemoveTask(4);  // its id stays queued

  // Verifying counts as uploading, which gives 2. The queue counts ids, not tasks, so it is 4
  // although task 4 is gone. The list comes in id order, not in the order of adding, and a
  // verifying task has an empty status text.
  const Status status = GetStatus();
  EXPECT_EQ(status.uploading, 2u);
  EXPECT_EQ(status.queued, 4u);
  EXPECT_EQ(status.workers, 0);
  EXPECT_EQ(status.tasks, (std::vector<std::pair<int, std::string>>{{1, "uploading"}, {2, ""}, {3, "pending"}}));
}

TEST_F(UploadManagerTest, WorkersStartOnce) {
  EXPECT_TRUE(manager_->Start(3));
  EXPECT_EQ(GetStatus().workers, 3);
  // A second Start succeeds but changes nothing: there are still 3 workers, not 5 or 8.
  EXPECT_TRUE(manager_->Start(5));
  EXPECT_EQ(GetStatus().workers, 3);
  manager_->Stop();
  EXPECT_EQ(GetStatus().workers, 0);
  // The manager can be started again after Stop, and zero workers is a valid request.
  EXPECT_TRUE(manager_->Start(0));
  EXPECT_EQ(GetStatus().workers, 0);
}

TEST_F(UploadManagerTest, NoDelegateNoWork) {
  // Start is called directly, not through Run, which would set the delegate. The workers then
  // leave the task pending in the queue.
  ASSERT_TRUE(manager_->Start(2));
  auto task = Add(1);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(task->starts, 0);
  EXPECT_EQ(task->GetStatus(), kUploadPending);
}

TEST_F(UploadManagerTest, EndedTasksAreReportedOnceAndLeave) {
  Run(2);
  auto done = Add(1);
  auto failed = Add(2, false);
  // Task 1 must report progress before it is completed, so that its calls number at least three:
  // prepare, progress, completed.
  ASSERT_TRUE(WaitFor([&] { return recorder_.Count("progress", 1) >= 1 && recorder_.Count("error", 2) == 1; }));
  done->SetStatus(kUploadComplete);
  ASSERT_TRUE(WaitFor([&] { return recorder_.Count("completed", 1) == 1; }));
  std::this_thread::sleep_for(300ms);  // a few more ticks

  // A failed start goes straight from prepare to error, with no progress report between them.
  EXPECT_EQ(recorder_.Calls(2), (std::vector<std::string>{"prepare", "error"}));
  EXPECT_EQ(failed->starts, 1);  // a failed start is not tried again
  EXPECT_EQ(failed->GetStatus(), kUploadError);
  const auto calls = recorder_.Calls(1);
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls.front(), "prepare");
  EXPECT_EQ(calls.back(), "completed");
  EXPECT_EQ(recorder_.Count("completed", 1), 1u);

  // GetTask finds only tasks that are still active, while the status list below also shows the
  // ended ones.
  EXPECT_EQ(manager_->GetTask(1), nullptr);
  EXPECT_EQ(manager_->GetTask(2), nullptr);
  Status status = GetStatus();
  EXPECT_EQ(status.uploading, 0u);
  EXPECT_EQ(status.tasks, (std::vector<std::pair<int, std::string>>{{1, "complete"}, {2, "error"}}));

  // Removing an ended task only drops it from the list.
  manager_->RemoveTask(1);
  EXPECT_EQ(GetStatus().tasks, (std::vector<std::pair<int, std::string>>{{2, "error"}}));
  EXPECT_EQ(recorder_.Count("cancelled", 1), 0u);

  // The same id may come again, and its new course replaces the old entry.
  auto again = Add(2);
  ASSERT_TRUE(WaitFor([&] { return again->starts == 1; }));
  again->SetStatus(kUploadComplete);
  ASSERT_TRUE(WaitFor([&] { return recorder_.Count("completed", 2) == 1; }));
  // One entry for id 2, now "complete": the earlier "error" entry is not kept beside it.
  EXPECT_EQ(GetStatus().tasks, (std::vector<std::pair<int, std::string>>{{2, "complete"}}));
}

TEST_F(UploadManagerTest, PreparationThatThrowsEndsTheAttemptOnce) {
  recorder_.on_prepare = [](int id) {
    if (id == 1) throw std::runtime_error("no signature for you");
  };
  test::CapturedLog log(1);  // errors only
  // A single worker, so task 2 can start only if the exception from task 1 did not end that
  // worker.
  Run(1);
  auto failing = Add(1);
  // The delegate gets no call when preparation fails, so the task's leaving the active set is the
  // only sign to wait for.
  ASSERT_TRUE(WaitFor([&] { return manager_->GetTask(1) == nullptr; }));
  // The worker is free for the next task.
  auto next = Add(2);
  ASSERT_TRUE(WaitFor([&] { return next->starts == 1; }));
  next->SetStatus(kUploadComplete);
  ASSERT_TRUE(WaitFor([&] { return recorder_.Count("completed", 2) == 1; }));

  EXPECT_EQ(recorder_.Calls(1), (std::vector<std::string>{"prepare"}));
  EXPECT_EQ(failing->starts, 0);
  // The task ends as aborted, not as an error, and one log line is the only report of the failure.
  EXPECT_EQ(failing->GetStatus(), kUploadAbort);
  EXPECT_EQ(log.Messages().size(), 1u) << log.All();
  EXPECT_TRUE(log.Contains("[UploadManager] preparing task 1 failed: no signature for you")) << log.All();
  EXPECT_EQ(GetStatus().tasks, (std::vector<std::pair<int, std::string>>{{1, "abort"}, {2, "complete"}}));
}

TEST_F(UploadManagerTest, AnIdQueuedTwiceGivesTheTaskOneDriver) {
  Add(1);
  manager_->RemoveTask(1);  // its id stays queued
  auto task = Add(1);
  // Two queue entries now lead to the same task, the one added last, so both workers will pick it
  // up.
  EXPECT_EQ(GetStatus().queued, 2u);
  test::CapturedLog log;
  Run(2);
  // Both entries must be taken while the task still runs. If it ended earlier, the second worker
  // would find no running task and the log line checked below would not appear.
  ASSERT_TRUE(WaitFor([&] { return GetStatus().queued == 0 && recorder_.Count("progress", 1) >= 1; }));
  task->SetStatus(kUploadComplete);
  ASSERT_TRUE(WaitFor([&] { return recorder_.Count("completed", 1) == 1; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(task->starts, 1);
  EXPECT_EQ(recorder_.Count("prepare", 1), 1u);
  EXPECT_EQ(recorder_.Count("completed", 1), 1u);
  EXPECT_TRUE(log.Contains("[UploadManager] current uploading task already started!")) << log.All();
}

TEST_F(UploadManagerTest, HistoryKeepsTheLastHundred) {
  Run(8);
  // A task is reported before it moves into the history, so an ended task
  // is one that was reported and left the running set.
  auto ended = [&](int first, int last) {
    // Both conditions are needed: the error report alone comes too early, before the task is in
    // the history.
    for (int id = first; id <= last; ++id) {
      if (recorder_.Count("error", id) != 1 || manager_->GetTask(id) != nullptr) return false;
    }
    return true;
  };
  // The first five must end before the others are added, because eight workers finish tasks in no
  // fixed order. Of 105 ended tasks the history keeps 100, so exactly ids 1 to 5 drop out.
  for (int id = 1; id <= 5; ++id) Add(id, false);
  ASSERT_TRUE(WaitFor([&] { return ended(1, 5); }));
  for (int id = 6; id <= 105; ++id) Add(id, false);
  ASSERT_TRUE(WaitFor([&] { return ended(6, 105) && GetStatus().tasks.size() == 100; }));
  const Status status = GetStatus();
  EXPECT_EQ(status.tasks.front().first, 6);
  EXPECT_EQ(status.tasks.back().first, 105);
}

TEST_F(UploadManagerTest, ProgressIsReportedForEveryTask) {
  Run(3);
  std::vector<std::shared_ptr<ScriptedTask>> tasks = {Add(1), Add(2), Add(3)};
  test::CapturedLog log;
  ASSERT_TRUE(WaitFor([&] {
    for (int id : {1, 2, 3}) {
      if (recorder_.Count("progress", id) < 3) return false;
    }
    return true;
  }));
  // A task being verified keeps reporting, quietly.
  tasks[0]->SetStatus(kUploadVerifying);
  // Counted after the change of status, so the three further reports show that verifying did not
  // stop them.
  const size_t before = recorder_.Count("progress", 1);
  ASSERT_TRUE(WaitFor([&] { return recorder_.Count("progress", 1) >= before + 3; }));
  EXPECT_FALSE(log.Contains("unhandled status")) << log.All();

  for (int id : {1, 2, 3}) {
    SCOPED_TRACE(id);
    std::vector<std::chrono::steady_clock::time_point> times;
    for (const auto& event : recorder_.Events()) {
      if (event.what == "progress" && event.id == id) times.push_back(event.at);
    }
    // Only the lower bound is checked, since a busy machine may delay a report. The times are
    // gathered per task, so reports of the other tasks in between don't matter.
    for (size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], 50ms);
  }
  for (const auto& task : tasks) EXPECT_EQ(task->starts, 1);
}

TEST_F(UploadManagerTest, ProgressCarriesTheFigures) {
  Run(1);
  auto task = Add(1);
  task->SetBytesTotal(1000);
  ASSERT_TRUE(WaitFor([&] { return recorder_.Count("progress", 1) >= 1; }));
  for (const auto& event : recorder_.Events()) {
    if (event.what == "progress") {
      EXPECT_EQ(event.progress.bytesTotal, 1000);
      EXPECT_GT(event.progress.startedAt, 0);
    }
  }
}

TEST_F(UploadManagerTest, TaskRemovedWhilePreparedIsNotStarted) {
  // The removal runs inside the delegate's own prepare call, so it must not wait for that call to
  // end.
  recorder_.on_prepare = [this](int id) { manager_->RemoveTask(id); };
  Run(1);
  auto task = Add(1);
  ASSERT_TRUE(WaitFor([&] { return recorder_.Count("removed", 1) == 1; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(task->starts, 0);
  // The removal is announced within prepare, and afterwards the task is neither started nor
  // reported as an error.
  EXPECT_EQ(recorder_.Calls(1), (std::vector<std::string>{"prepare", "cancelled", "removed"}));
  // A removed task does not enter the history, unlike one that completed or failed.
  EXPECT_TRUE(GetStatus().tasks.empty());
}

// Real uploads to a peer that takes the request head and then stops reading.
class UploadManagerStallTest : public UploadManagerTest {
 protected:
  std::shared_ptr<S3UploadTask> AddStalledUpload(int id) {
    const std::string path = dir_.Join("big" + std::to_string(id) + ".mkv");
    // 256 MiB is far more than the socket buffers hold, so the upload cannot finish while the peer
    // reads nothing.
    test::MakeSparseFile(path, 256ULL << 20);
    auto task =
        std::make_shared<S3UploadTask>(test::CloudSignedInfo(peer_.Host(), "media", "big.mkv", path, "AKID", "secret"));
    task->SetId(id);
    EXPECT_EQ(manager_->AddTask(task), id);
    return task;
  }

  // Before the peer goes away.
  void TearDown() override { manager_.reset(); }

  test::TempDir dir_;
  // Answering "Expect: 100-continue" lets the client begin its body before the peer stalls. This
  // member is destroyed before the base fixture's manager_, which is why TearDown resets the
  // manager first.
  test::ScriptedPeer peer_{[](test::PeerConnection& c) {
    test::ReadHeadContinuing(c);
    c.Stall();
  }};
};

TEST_F(UploadManagerStallTest, RemovalWhileUploadingAbortsAndWaits) {
  Run(1);
  auto task = AddStalledUpload(1);
  // Both signs together show an upload under way: the head has reached the peer and the task is in
  // the uploading state.
  ASSERT_TRUE(WaitFor([&] { return !peer_.Requests().empty() && task->GetStatus() == kUploadUploading; }));
  // Removal has to break off a transfer that would not end by itself, so the time limit turns a
  // hang into a failure.
  test::FinishWithin(15s, "RemoveTask", [&] { manager_->RemoveTask(1); });
  // Checked without waiting: the abort must be finished by the time RemoveTask returns.
  EXPECT_EQ(task->GetStatus(), kUploadAbort);
  EXPECT_EQ(manager_->GetTask(1), nullptr);
  std::this_thread::sleep_for(300ms);  // the worker lets it go without a report
  const auto calls = recorder_.Calls(1);
  ASSERT_GE(calls.size(), 3u);
  // Only the last two calls are fixed, because the number of progress reports before them depends
  // on timing.
  EXPECT_EQ(calls[calls.size() - 2], "cancelled");
  EXPECT_EQ(calls.back(), "removed");
  EXPECT_TRUE(GetStatus().tasks.empty());
}

TEST_F(UploadManagerStallTest, DelegateMayRemoveTheTaskFromItsProgressReport) {
  // As the library does for uploads of an account that logged out.
  recorder_.on_progress = [this](int id) { manager_->RemoveTask(id); };
  Run(1);
  auto task = AddStalledUpload(1);
  ASSERT_TRUE(WaitFor([&] { return recorder_.Count("removed", 1) == 1; }));
  EXPECT_EQ(task->GetStatus(), kUploadAbort);
  std::this_thread::sleep_for(300ms);
  // Exactly one progress report: the first one removes the task, and none may follow.
  EXPECT_EQ(recorder_.Calls(1), (std::vector<std::string>{"prepare", "progress", "cancelled", "removed"}));
}

TEST_F(UploadManagerStallTest, StopAbortsRunningUploadsWhichMayRestart) {
  Run(1);
  auto task = AddStalledUpload(1);
  ASSERT_TRUE(WaitFor([&] { return !peer_.Requests().empty() && task->GetStatus() == kUploadUploading; }));
  test::FinishWithin(15s, "Stop", [&] { manager_->Stop(); });
  EXPECT_EQ(task->GetStatus(), kUploadAbort);
  // Unlike RemoveTask, Stop keeps the aborted task in the active set, which is what lets
  // RestartTask find it below.
  EXPECT_EQ(manager_->GetTask(1), task);  // no worker took it out

  ASSERT_TRUE(manager_->Start(1));
  EXPECT_TRUE(manager_->RestartTask(1));
  // The peer still holds the first connection, so the new request waits in
  // its backlog.
  ASSERT_TRUE(WaitFor([&] { return recorder_.Count("prepare", 1) == 2 && task->GetStatus() == kUploadUploading; }));
  // Destroying the manager must abort a running upload just as Stop does. The test's own pointer
  // keeps the task alive, so its status can still be read.
  test::FinishWithin(15s, "shutdown", [&] { manager_.reset(); });
  EXPECT_EQ(task->GetStatus(), kUploadAbort);
}

}  // namespace
}  // namespace LURNA
