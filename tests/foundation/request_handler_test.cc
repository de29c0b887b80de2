/*
 * Drives the shared RequestHandler instance and checks where, in what order and whether at all its
 * requests run. A RecordingRequest writes its number, the worker flag and the thread id into a
 * Recorder when called, while a shared counter follows its live copies, so a test can tell a
 * request that ran from one deleted unrun. Gates hold a worker inside a request, which lets a test
 * fill, clear or stop a queue that nothing drains. The handler is one object for all these tests,
 * so the fixture stops it before and after each, and a test must call Start before adding work it
 * expects to run.
 */
#include "foundation/request_handler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/sleep.h"
#include "support/captured_log.h"
#include "support/daemon_runner.h"
#include "support/thread_helpers.h"

namespace LURNA {
namespace {

using namespace std::chrono_literals;
using Callable = RequestHandler::CallableBase;
using test::FinishWithin;
using test::Gate;

// Limits the wait to ten seconds, so a condition that never comes true fails the test instead of
// hanging it.
bool WaitFor(const std::function<bool()>& condition) { return test::WaitFor(condition, 10s); }

// What ran where: one entry per call.
struct Record {
  // The number the test gave the request, or -1 in the record that WaitForRecord returns after a
  // timeout.
  int number;
  // The flag passed to Call: true on a queue's worker or a new thread, false when OnTick runs the
  // request.
  bool on_worker;
  std::thread::id thread;
};

// Requests add from their own threads while the test reads, so each access takes the mutex and
// readers get a copy of the list.
class Recorder {
 public:
  void Add(int number, bool on_worker) {
    std::lock_guard lock(mutex_);
    records_.push_back({number, on_worker, std::this_thread::get_id()});
  }
  [[nodiscard]] std::vector<Record> Records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  [[nodiscard]] size_t Size() const {
    std::lock_guard lock(mutex_);
    return records_.size();
  }
  // Waits for the n-th call and returns it.
  Record WaitForRecord(size_t n) const {
    // Size takes the lock anew for each check. Holding it around the whole wait would block Add,
    // and the list could never grow.
    EXPECT_TRUE(WaitFor([&] { return Size() >= n; })) << "call " << n << " never came";
    auto records = Records();
    // n counts from 1, so call n sits at n - 1. After a timeout the number -1 makes the caller's
    // comparison fail too, without a read past the end.
    return records.size() >= n ? records[n - 1] : Record{-1, false, {}};
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Record> records_;
};

// Records its calls and counts its live copies, so a test sees whether a
// dropped request was deleted without being called.
class RecordingRequest : public Callable {
 public:
  RecordingRequest(std::shared_ptr<Recorder> recorder, int number, std::shared_ptr<std::atomic<int>> copies)
      : recorder_(std::move(recorder)), number_(number), copies_(std::move(copies)) {
    ++*copies_;
  }
  // The destructor runs for each copy, so copies must be counted as well or the counter would fall
  // below zero. Declaring this constructor also leaves the class without an implicit move, so a
  // moved request is counted as a copy.
  RecordingRequest(const RecordingRequest& other)
      : recorder_(other.recorder_), number_(other.number_), copies_(other.copies_) {
    ++*copies_;
  }
  ~RecordingRequest() override { --*copies_; }

  void Call(bool onWorker) override { recorder_->Add(number_, onWorker); }

 private:
  std::shared_ptr<Recorder> recorder_;
  int number_;
  std::shared_ptr<std::atomic<int>> copies_;
};

// Holds its worker until the gate opens.
class BlockingRequest : public Callable {
 public:
  BlockingRequest(std::shared_ptr<Gate> entered, std::shared_ptr<Gate> release)
      : entered_(std::move(entered)), release_(std::move(release)) {}
  void Call(bool) override {
    // Opened before the wait, so the test can tell that the worker is now held inside this
    // request.
    entered_->Open();
    release_->Wait();
  }

 private:
  // Shared ownership keeps the gates alive as long as a copy of the request exists, even when the
  // test has dropped its own pointers.
  std::shared_ptr<Gate> entered_;
  std::shared_ptr<Gate> release_;
};

// Throws a std::runtime_error, whose text can be logged, or a plain int, which a handler for
// std::exception would not catch.
class ThrowingRequest : public Callable {
 public:
  explicit ThrowingRequest(bool standard) : standard_(standard) {}
  void Call(bool) override {
    if (standard_) throw std::runtime_error("request broke");
    throw 42;
  }

 private:
  bool standard_;
};

class RequestHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The instance may still carry state from an earlier test. Stopping it and resetting the ids
    // is what lets QueueIdsAndSelectors expect id 2 for the first queue it creates.
    handler_.Stop();
    handler_.SetStopWaitForTest(5s);
    RequestHandler::ResetQueueIdsForTest();
  }
  void TearDown() override {
    // The time limit turns a worker that never ends into a named failure. For tests that stopped
    // the handler themselves this is a further Stop, which must do no harm.
    FinishWithin(20s, "RequestHandler::Stop", [this] { handler_.Stop(); });
  }

  RecordingRequest Request(int number) { return RecordingRequest(recorder_, number, copies_); }

  // Blocks the default queue's worker until the returned gate opens.
  std::shared_ptr<Gate> BlockDefaultWorker() {
    auto entered = std::make_shared<Gate>();
    auto release = std::make_shared<Gate>();
    handler_.AddRequest(BlockingRequest(entered, release));
    // Until the worker has entered the request, it could still sit in the queue, where it would
    // take one of the places the capacity test counts or be deleted by ClearQueue.
    EXPECT_TRUE(entered->WaitFor(10s));
    return release;
  }

  // The thread that runs requests of queue `id` (0: the default queue).
  std::thread::id QueueThread(int id) {
    // The probe has its own recorder and counter, because the tests compare the sizes of recorder_
    // and copies_ exactly.
    auto probe = std::make_shared<Recorder>();
    auto copies = std::make_shared<std::atomic<int>>(0);
    handler_.AddToOutgoingQueue(RecordingRequest(probe, 0, copies), id);
    return probe->WaitForRecord(1).thread;
  }

  RequestHandler& handler_ = RequestHandler::Instance();
  test::CapturedLog log_;
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  std::shared_ptr<std::atomic<int>> copies_ = std::make_shared<std::atomic<int>>(0);
};

// Tries each way of adding a request before Start and again after Stop. Each must log one line
// naming the call and drop the request, which the empty recorder and the zero copy count show at
// the end.
TEST_F(RequestHandlerTest, AddingWhileNotStartedLogsAndRunsNothing) {
  struct Case {
    const char* name;
    std::function<void(RequestHandler&, const RecordingRequest&)> add;
    const char* message;
  } cases[] = {
      {"AddRequest", [](RequestHandler& h, const RecordingRequest& r) { h.AddRequest(r); }, "AddRequest failed."},
      {"AddToOutgoingQueue", [](RequestHandler& h, const RecordingRequest& r) { h.AddToOutgoingQueue(r, 1); },
       "AddToOutgoingQueue failed."},
      {"AddToIncomingQueue", [](RequestHandler& h, const RecordingRequest& r) { h.AddToIncomingQueue(r); },
       "AddToIncomingQueue failed."},
      {"AddRequestInNewThread", [](RequestHandler& h, const RecordingRequest& r) { h.AddRequestInNewThread(r); },
       "AddRequest failed."},
  };
  for (bool was_started : {false, true}) {
    if (was_started) {
      ASSERT_TRUE(handler_.Start(1));
      handler_.Stop();
    }
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (was_started ? " after Stop" : " before Start"));
      // Two rows share the text "AddRequest failed." and the second round repeats all rows, so the
      // check is for growth by one and not for a total.
      const size_t before = log_.Count(c.message);
      c.add(handler_, Request(1));
      EXPECT_EQ(log_.Count(std::string("ThreadedRequestHandler is not initialized, ") + c.message), before + 1)
          << log_.All();
    }
  }
  // Requests in the incoming queue run on a tick, so this would expose one that AddToIncomingQueue
  // had kept.
  handler_.OnTick();
  EXPECT_EQ(recorder_->Size(), 0u);
  EXPECT_EQ(*copies_, 0);
}

TEST_F(RequestHandlerTest, WorkerRunsRequestsInOrderOnItsOwnThread) {
  ASSERT_TRUE(handler_.Start(1));
  EXPECT_TRUE(handler_.IsStarted());
  constexpr int kRequests = 1000;
  for (int i = 1; i <= kRequests; ++i) handler_.AddRequest(Request(i));
  recorder_->WaitForRecord(kRequests);
  const auto records = recorder_->Records();
  ASSERT_EQ(records.size(), static_cast<size_t>(kRequests));
  for (int i = 0; i < kRequests; ++i) {
    EXPECT_EQ(records[i].number, i + 1);
    EXPECT_TRUE(records[i].on_worker);
    EXPECT_EQ(records[i].thread, records[0].thread);
  }
  EXPECT_NE(records[0].thread, std::this_thread::get_id());
  // The record is written inside Call, before the worker deletes the request, so the count may
  // reach zero slightly later.
  EXPECT_TRUE(WaitFor([&] { return *copies_ == 0; }));  // each ran copy was deleted
}

TEST_F(RequestHandlerTest, FullQueueRefusesWithAWarningUntilTheWorkerTakesOne) {
  ASSERT_TRUE(handler_.Start(1));
  auto release = BlockDefaultWorker();
  // The blocking request has already left the queue, so numbers 1 to 65535 fit and 65536 is the
  // one refused.
  constexpr int kCapacity = 65535;
  for (int i = 1; i <= kCapacity; ++i) handler_.AddRequest(Request(i));
  EXPECT_FALSE(log_.Contains("is full")) << log_.All();
  handler_.AddRequest(Request(kCapacity + 1));
  EXPECT_EQ(log_.Count("ThreadedRequestHandler: request queue #1 is full (65535 requests), request dropped"), 1u)
      << log_.All();
  EXPECT_EQ(*copies_, kCapacity);  // the refused copy is already gone

  release->Open();
  // Once the whole backlog has run, the next request is sure to find a free place.
  recorder_->WaitForRecord(kCapacity);
  handler_.AddRequest(Request(kCapacity + 2));
  // Number 65536 was dropped, so request 65537 is the 65536th call.
  EXPECT_EQ(recorder_->WaitForRecord(kCapacity + 1).number, kCapacity + 2);
  EXPECT_EQ(recorder_->Size(), static_cast<size_t>(kCapacity + 1));
}

TEST_F(RequestHandlerTest, StopDeletesPendingRequestsWithoutCallingThem) {
  ASSERT_TRUE(handler_.Start(1));
  auto release = BlockDefaultWorker();
  for (int i = 1; i <= 10; ++i) handler_.AddRequest(Request(i));
  for (int i = 11; i <= 15; ++i) handler_.AddToIncomingQueue(Request(i));
  ASSERT_EQ(*copies_, 15);
  // Stop blocks on the request held by the gate, so it needs a thread of its own. This one stays
  // free to see the count drop to zero while the gate is still shut, and only then opens it.
  std::thread stopper([this] { handler_.Stop(); });
  // Pending requests go before Stop waits for the running one.
  EXPECT_TRUE(WaitFor([&] { return *copies_ == 0; }));
  release->Open();
  FinishWithin(20s, "Stop with a running request", [&] { stopper.join(); });
  EXPECT_FALSE(handler_.IsStarted());
  handler_.OnTick();
  EXPECT_EQ(recorder_->Size(), 0u);
}

TEST_F(RequestHandlerTest, ClearQueueDeletesPendingRequestsOfTheDefaultQueue) {
  ASSERT_TRUE(handler_.Start(1));
  auto release = BlockDefaultWorker();
  for (int i = 1; i <= 5; ++i) handler_.AddRequest(Request(i));
  // Id 0 means the default queue here and in AddToOutgoingQueue, whereas AddRequestBySelector
  // takes 0 as a new thread.
  handler_.ClearQueue(0);
  // Read without waiting: the requests must be gone by the time ClearQueue returns.
  EXPECT_EQ(*copies_, 0);
  release->Open();
  handler_.AddRequest(Request(6));
  EXPECT_EQ(recorder_->WaitForRecord(1).number, 6);
  EXPECT_EQ(recorder_->Size(), 1u);
}

TEST_F(RequestHandlerTest, ThrowingRequestIsLoggedAndTheWorkerCarriesOn) {
  ASSERT_TRUE(handler_.Start(1));
  handler_.AddRequest(ThrowingRequest(true));
  handler_.AddRequest(ThrowingRequest(false));
  // One worker runs the three in order, so once this request is recorded both throws have been
  // handled.
  handler_.AddRequest(Request(1));
  EXPECT_EQ(recorder_->WaitForRecord(1).number, 1);
  EXPECT_TRUE(log_.Contains("ThreadedRequestHandler: request failed: request broke")) << log_.All();
  EXPECT_TRUE(log_.Contains("ThreadedRequestHandler: request failed with an unknown exception")) << log_.All();

  // The same on a thread of its own and on a tick.
  handler_.AddRequestInNewThread([](bool) { throw std::runtime_error("new thread broke"); });
  EXPECT_TRUE(WaitFor([&] { return log_.Contains("request failed: new thread broke"); })) << log_.All();
  handler_.AddToIncomingQueue(ThrowingRequest(true));
  handler_.AddToIncomingQueue(Request(2));
  handler_.OnTick();
  EXPECT_EQ(recorder_->WaitForRecord(2).number, 2);
  // One comes from the worker and one from the tick; the new thread's exception has a different
  // text.
  EXPECT_EQ(log_.Count("request failed: request broke"), 2u);
}

TEST_F(RequestHandlerTest, NewThreadRequestRunsWhileTheWorkerIsBusy) {
  ASSERT_TRUE(handler_.Start(1));
  auto release = BlockDefaultWorker();
  // -1 stands for not called yet, which keeps a call with false (0) apart from no call.
  auto ran_with = std::make_shared<std::atomic<int>>(-1);
  handler_.AddRequestInNewThread([ran_with](bool onWorker) { *ran_with = onWorker ? 1 : 0; });
  EXPECT_TRUE(WaitFor([&] { return *ran_with == 1; }));
  // A request type is called through Call(true).
  handler_.AddRequestInNewThread(Request(7));
  const Record record = recorder_->WaitForRecord(1);
  EXPECT_EQ(record.number, 7);
  EXPECT_TRUE(record.on_worker);
  // Stop waits for a running request, so the worker must be let go before TearDown.
  release->Open();
}

TEST_F(RequestHandlerTest, StopWaitsForNewThreadRequests) {
  ASSERT_TRUE(handler_.Start(1));
  Gate entered;
  std::atomic<bool> finished{false};
  handler_.AddRequestInNewThread([&](bool) {
    entered.Open();
    SleepMilliseconds(100);
    finished = true;
  });
  entered.Wait();
  handler_.Stop();
  // Set after the 100 ms sleep, so it is true here only if Stop waited. The lambda's references to
  // these locals depend on that wait too.
  EXPECT_TRUE(finished);
  EXPECT_FALSE(log_.Contains("still running")) << log_.All();
}

TEST_F(RequestHandlerTest, StopWaitsForNewThreadRequestsOnlyUpToItsBound) {
  ASSERT_TRUE(handler_.Start(1));
  Gate entered;
  Gate release;
  handler_.AddRequestInNewThread([&](bool) {
    entered.Open();
    release.Wait();
  });
  entered.Wait();
  handler_.SetStopWaitForTest(50ms);
  FinishWithin(20s, "bounded Stop", [&] { handler_.Stop(); });
  EXPECT_TRUE(log_.Contains("ThreadedRequestHandler: 1 request thread(s) still running after 50 ms")) << log_.All();
  release.Open();
  // With the 50 ms bound the second Stop could give up again and return while the thread still
  // uses the gates on this stack frame.
  handler_.SetStopWaitForTest(5s);
  handler_.Stop();  // now waits until the thread has let go of the gates
}

TEST_F(RequestHandlerTest, QueueIdsAndSelectors) {
  ASSERT_TRUE(handler_.Start(1));
  const int second = handler_.CreateQueue(1);
  ASSERT_EQ(second, 2);
  const std::thread::id first_thread = QueueThread(1);
  const std::thread::id default_thread = QueueThread(0);
  const std::thread::id second_thread = QueueThread(second);
  EXPECT_EQ(first_thread, default_thread);  // the first queue is the default one
  EXPECT_NE(second_thread, default_thread);

  enum Where { kTick, kDefault, kSecond, kNewThread };
  // Selector -2 waits for a tick, -1 uses the default queue, 0 starts a new thread and 2 names the
  // created queue; -5, which names no queue, ends in the default one.
  struct Case {
    int selector;
    Where where;
  } cases[] = {{-2, kTick}, {-1, kDefault}, {0, kNewThread}, {2, kSecond}, {-5, kDefault}};
  // Raised before each call, so n is both the request's number and its position in the recorder.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("selector " + std::to_string(c.selector));
    handler_.AddRequestBySelector(Request(++n), c.selector);
    if (c.where == kTick) {
      EXPECT_EQ(recorder_->Size(), static_cast<size_t>(n - 1));  // waits for a tick
      handler_.OnTick();
    }
    const Record record = recorder_->WaitForRecord(n);
    EXPECT_EQ(record.number, n);
    EXPECT_EQ(record.on_worker, c.where != kTick);
    switch (c.where) {
      case kTick:
        EXPECT_EQ(record.thread, std::this_thread::get_id());
        break;
      case kDefault:
        EXPECT_EQ(record.thread, default_thread);
        break;
      case kSecond:
        EXPECT_EQ(record.thread, second_thread);
        break;
      case kNewThread:
        EXPECT_NE(record.thread, std::this_thread::get_id());
        EXPECT_NE(record.thread, default_thread);
        EXPECT_NE(record.thread, second_thread);
        break;
    }
  }

  handler_.AddToOutgoingQueue(Request(100), 7);
  EXPECT_TRUE(log_.Contains("Unable to execute threaded request, no thread with id #7 found")) << log_.All();
  handler_.RemoveQueue(second);
  handler_.AddToOutgoingQueue(Request(101), second);
  EXPECT_TRUE(log_.Contains("Unable to execute threaded request, no thread with id #2 found")) << log_.All();
  // Requests 100 and 101 named queues that do not exist, so the total stays at the five calls of
  // the loop.
  EXPECT_EQ(recorder_->Size(), static_cast<size_t>(n));
}

}  // namespace
}  // namespace LURNA
