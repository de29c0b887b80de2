/*
 * Checks how Thread, its ThreadFunc worker and ThreadGroup start, pause, wake and stop, and how
 * ids are handed out. A RecordingWorker logs its hooks, so most tests start a thread, wait for a
 * number of passes, stop it and compare the event text with "start task stop". Intervals of ten
 * minutes or more make a further pass impossible within a test, which makes task counts exact and
 * shows that a stop does not wait for a pause to end. Steps that could hang run under
 * FinishWithin.
 */
#include "foundation/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/id_counter.h"
#include "foundation/thread_func.h"
#include "foundation/thread_group.h"
#include "platform/thread_name.h"
#include "support/captured_log.h"
#include "support/daemon_runner.h"
#include "support/thread_helpers.h"

namespace LURNA {
namespace {

using namespace std::chrono_literals;
using test::FinishWithin;

// Records its hooks as "start", "task" and "stop", runs of the same event
// counted once, so a sequence reads "start task stop".
class RecordingWorker : public ThreadFunc {
 public:
  explicit RecordingWorker(int interval = 100) { SetInterval(interval); }
  using ThreadFunc::StopRequested;

  void OnStart() override {
    ++starts_;
    Record("start");
  }
  void OnStop() override { Record("stop"); }
  void DoTask() override {
    // Counted before on_task runs, so Tasks() already includes a pass that a gate is holding.
    const int task = ++tasks_;
    Record("task");
    if (on_task) on_task(task);
  }

  [[nodiscard]] std::string Events() const {
    std::lock_guard lock(mutex_);
    std::string text;
    for (const auto& e : events_) text += (text.empty() ? "" : " ") + e;
    return text;
  }
  [[nodiscard]] int Tasks() const { return tasks_; }
  [[nodiscard]] int Starts() const { return starts_; }

  // Called with the task's number (from 1) inside DoTask; set before Start.
  std::function<void(int)> on_task;

 private:
  void Record(const std::string& event) {
    std::lock_guard lock(mutex_);
    // Only the last event is compared, so repeated passes merge into one "task" while a restart
    // still adds a second "start".
    if (events_.empty() || events_.back() != event) events_.push_back(event);
  }

  mutable std::mutex mutex_;
  std::vector<std::string> events_;
  // Atomic because the test polls the counts from its own thread while the worker is running.
  std::atomic<int> tasks_{0};
  std::atomic<int> starts_{0};
};

bool WaitFor(const std::function<bool()>& condition) { return test::WaitFor(condition, 10s); }

void StartAndWork(Thread& thread, RecordingWorker& worker, int tasks = 1) {
  // A worker keeps its counts across restarts, so new passes are measured from the present total.
  // A failed ASSERT leaves only this function, and the caller's next steps still run.
  const int before = worker.Tasks();
  thread.Start();
  ASSERT_TRUE(WaitFor([&] { return worker.Tasks() >= before + tasks; }));
  EXPECT_TRUE(thread.IsRunning());
}

// Each row applies its steps to a new worker and thread. Whatever the steps were, the thread must
// end neither running nor started.
TEST(ThreadTest, LifecycleAndHookOrder) {
  struct Case {
    const char* name;
    int interval;
    std::function<void(Thread&, RecordingWorker&)> steps;
    const char* events;
    int exact_tasks;  // -1: any number
  } cases[] = {
      {"stop without start", 100, [](Thread& t, RecordingWorker&) { t.Stop(); }, "", 0},
      {"start, work, stop", 100,
       [](Thread& t, RecordingWorker& w) {
         StartAndWork(t, w);
         t.Stop();
       },
       "start task stop", -1},
      {"a second start while started does nothing", 100,
       [](Thread& t, RecordingWorker& w) {
         StartAndWork(t, w);
         t.Start();
         t.Stop();
       },
       "start task stop", -1},
      {"a second stop does nothing", 100,
       [](Thread& t, RecordingWorker& w) {
         StartAndWork(t, w);
         t.Stop();
         t.Stop();
       },
       "start task stop", -1},
      {"start after stop runs the loop again", 100,
       [](Thread& t, RecordingWorker& w) {
         StartAndWork(t, w);
         t.Stop();
         StartAndWork(t, w);
         t.Stop();
       },
       "start task stop start task stop", -1},
      {"zero interval runs tasks back to back", 0,
       [](Thread& t, RecordingWorker& w) {
         // At the usual 100 ms, 200 passes would take about 20 seconds, twice what WaitFor allows,
         // so this succeeds only if there is no such pause.
         StartAndWork(t, w, 200);
         t.Stop();
       },
       "start task stop", -1},
      {"negative interval behaves like zero", -20,
       [](Thread& t, RecordingWorker& w) {
         StartAndWork(t, w, 200);
         t.Stop();
       },
       "start task stop", -1},
      {"stop ends a long pause at once", 10 * 60 * 1000,
       [](Thread& t, RecordingWorker& w) {
         StartAndWork(t, w);
         t.Stop();
       },
       "start task stop", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto worker = std::make_shared<RecordingWorker>(c.interval);
    Thread thread(worker);
    FinishWithin(20s, c.name, [&] { c.steps(thread, *worker); });
    if (::testing::Test::HasFatalFailure()) return;  // a step failed on the runner's thread
    EXPECT_EQ(worker->Events(), c.events);
    // Only two rows have a sure count: 0 without a start, and 1 with the ten-minute interval,
    // where a second pass would need the whole pause.
    if (c.exact_tasks >= 0) {
      EXPECT_EQ(worker->Tasks(), c.exact_tasks);
    }
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_FALSE(thread.IsStarted());
  }
}

TEST(ThreadTest, StopDuringTaskLetsTheTaskFinishAndRunsNoMore) {
  test::Gate release;
  test::Gate entered;
  auto worker = std::make_shared<RecordingWorker>(10 * 60 * 1000);
  worker->on_task = [&](int) {
    entered.Open();
    release.Wait();
  };
  Thread thread(worker);
  thread.Start();
  entered.Wait();
  // Stop blocks until the task has ended, and the task waits for a gate that this thread opens, so
  // Stop needs a thread of its own.
  std::thread stopper([&] { thread.Stop(); });
  // Proves that the stop arrived while the task was still held. Opening the gate sooner could let
  // the task end before the stop.
  ASSERT_TRUE(WaitFor([&] { return worker->StopRequested(); }));
  EXPECT_TRUE(thread.IsRunning());  // the task is never interrupted
  release.Open();
  FinishWithin(20s, "stop after the task", [&] { stopper.join(); });
  EXPECT_EQ(worker->Events(), "start task stop");
  EXPECT_EQ(worker->Tasks(), 1);
}

// A worker that asks after every pass to wait until woken (or, when
// `pause_after_first` is set, for that long after its first pass only).
class WakeableWorker : public RecordingWorker {
 public:
  explicit WakeableWorker(int interval, std::optional<int> pause_after_first = std::nullopt)
      : RecordingWorker(interval), pause_after_first_(pause_after_first) {}

  void DoTask() override {
    // The base class counts the pass first, so Tasks() is 1 during the first pass in the check
    // below.
    RecordingWorker::DoTask();
    if (!pause_after_first_) {
      // A requested pause holds only once, so it is asked for again after each pass.
      SetNextPause(kUntilWoken);
    } else if (Tasks() == 1) {
      SetNextPause(*pause_after_first_);
    }
  }

 private:
  // Empty means wait for a wake after each pass. Zero is a real value, no pause at all, so the
  // code tests whether a value is present and not whether it is positive.
  const std::optional<int> pause_after_first_;
};

TEST(ThreadTest, WorkerWaitingForWorkRunsWhenWokenAndNoWakeIsLost) {
  test::Gate in_second_task;
  test::Gate release_second_task;
  // If the wait until woken were ignored, the 10 ms interval would soon bring passes that nobody
  // asked for.
  auto worker = std::make_shared<WakeableWorker>(10);
  worker->on_task = [&](int task) {
    // Holds only the second pass, so that the next Wake is sure to arrive while the worker is
    // busy.
    if (task != 2) return;
    in_second_task.Open();
    release_second_task.Wait();
  };
  Thread thread(worker);
  thread.Start();
  ASSERT_TRUE(WaitFor([&] { return worker->Tasks() == 1; }));
  // The first pass may not have reached its pause yet; the wake must count in either case.
  worker->Wake();
  in_second_task.Wait();
  // Woken while busy: the pause after this pass ends at once.
  worker->Wake();
  release_second_task.Open();
  // Nothing but the wake sent during the second pass can cause a third one.
  ASSERT_TRUE(WaitFor([&] { return worker->Tasks() == 3; }));
  // A pause until woken still ends at a stop.
  FinishWithin(20s, "stop of a worker waiting for work", [&] { thread.Stop(); });
  EXPECT_EQ(worker->Tasks(), 3);
  EXPECT_EQ(worker->Events(), "start task stop");
}

TEST(ThreadTest, NextPauseReplacesTheIntervalOnce) {
  // An hour's interval, but no pause after the first pass: the second pass
  // follows at once, then the worker keeps its interval until stopped.
  auto worker = std::make_shared<WakeableWorker>(60 * 60 * 1000, 0);
  Thread thread(worker);
  thread.Start();
  ASSERT_TRUE(WaitFor([&] { return worker->Tasks() == 2; }));
  FinishWithin(20s, "stop during the interval", [&] { thread.Stop(); });
  EXPECT_EQ(worker->Tasks(), 2);
}

// ps -L shows which worker is busy only when its system thread has a name.
TEST(ThreadTest, TheSystemThreadCarriesTheThreadsName) {
  const struct {
    const char* name;
    const char* shown;
  } cases[] = {
      {"heartbeat", "heartbeat"},
      {"a name of twenty-two", "a name of twent"},  // the kernel keeps 15 bytes
  };
  for (const auto& c : cases) {
    auto worker = std::make_shared<RecordingWorker>();
    std::mutex mutex;
    std::string seen;
    worker->on_task = [&](int) {
      std::lock_guard lock(mutex);
      // Read inside the task, because only there is the current thread the worker's own.
      seen = platform::CurrentThreadName();
    };
    Thread thread(c.name, worker);
    StartAndWork(thread, *worker);
    thread.Stop();
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen, c.shown) << c.name;
  }
}

TEST(ThreadTest, RapidStartStopPairsNeverHang) {
  auto worker = std::make_shared<RecordingWorker>(0);
  Thread thread(worker);
  FinishWithin(60s, "1000 start/stop pairs", [&] {
    for (int i = 0; i < 1000; ++i) {
      // Stop may come before the new thread has entered its loop, so a pair can pass without any
      // event. That is why the check below also accepts an empty text.
      thread.Start();
      thread.Stop();
    }
  });
  EXPECT_FALSE(thread.IsRunning());
  // Every loop that began also ended.
  const std::string events = worker->Events();
  EXPECT_TRUE(events.empty() || events.substr(events.size() - 4) == "stop") << events;
}

TEST(ThreadTest, OneWorkerRunsOneLoopAtATime) {
  auto worker = std::make_shared<RecordingWorker>(1);
  test::Gate go;
  std::atomic<int> returned{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&] {
      go.Wait();
      // Calls Run directly, without a Thread, so that eight threads compete for the same worker.
      worker->Run();
      ++returned;
    });
  }
  go.Open();
  // Seven calls return at once; the eighth runs the loop until stopped.
  ASSERT_TRUE(WaitFor([&] { return returned == 7 && worker->IsRunning(); }));
  worker->Stop();
  FinishWithin(20s, "join callers", [&] {
    for (auto& c : callers) c.join();
  });
  // OnStart ran once, so the seven callers that were turned away never reached the hooks.
  EXPECT_EQ(worker->Starts(), 1);
  EXPECT_FALSE(worker->IsRunning());
}

TEST(ThreadTest, ExceptionFromWorkerIsLoggedAndTheWorkerCanRunAgain) {
  test::CapturedLog log;
  auto worker = std::make_shared<RecordingWorker>(1);
  worker->on_task = [](int task) {
    // Only the first pass throws. The count continues after the restart, so the second run begins
    // with task 2 and works normally.
    if (task == 1) throw std::runtime_error("task broke");
  };
  Thread thread(worker);
  thread.Start();
  ASSERT_TRUE(WaitFor([&] { return log.Contains("ended by exception: task broke"); })) << log.All();
  EXPECT_FALSE(worker->IsRunning());
  // Stop must return although the loop has already ended by itself.
  FinishWithin(20s, "stop after exception", [&] { thread.Stop(); });
  FinishWithin(20s, "restart", [&] {
    StartAndWork(thread, *worker);
    thread.Stop();
  });
  EXPECT_EQ(worker->Starts(), 2);
}

TEST(ThreadTest, StopFromTheThreadItselfDoesNotHang) {
  test::CapturedLog log;
  auto worker = std::make_shared<RecordingWorker>(1);
  Thread thread(worker);
  test::Gate started;  // the owner's Start() has returned
  std::atomic<int> stopped_at{0};
  worker->on_task = [&](int task) {
    // The first condition lets a single pass call Stop; the second holds that call back until
    // Start has returned.
    if (stopped_at == 0 && started.IsOpen()) {
      stopped_at = task;
      thread.Stop();
    }
  };
  thread.Start();
  started.Open();
  ASSERT_TRUE(WaitFor([&] { return worker->Events() == "start task stop"; })) << worker->Events();
  // The pass that called Stop must be the last one, so the total equals its number.
  EXPECT_EQ(worker->Tasks(), stopped_at);
  EXPECT_TRUE(log.Contains("[LuThread] exception caught: ")) << log.All();
  EXPECT_FALSE(thread.IsStarted());
}

TEST(ThreadTest, DestroyingAStartedThreadStopsAndJoinsIt) {
  auto worker = std::make_shared<RecordingWorker>(10 * 60 * 1000);
  FinishWithin(20s, "destroy a started thread", [&] {
    // Declared inside the lambda, so the destructor runs at its end and falls under the time
    // limit. No Stop is called; the final "stop" event must come from the destructor.
    Thread thread(worker);
    StartAndWork(thread, *worker);
  });
  EXPECT_EQ(worker->Events(), "start task stop");
}

TEST(ThreadTest, ThreadWithoutWorkerStartsAndStops) {
  Thread thread;
  FinishWithin(20s, "empty thread", [&] {
    // Start reports success even without a worker, so true does not mean that a loop is running.
    EXPECT_TRUE(thread.Start());
    EXPECT_FALSE(thread.IsRunning());
    thread.Stop();
  });
  EXPECT_FALSE(thread.IsStarted());
}

TEST(ThreadGroupTest, IdsAreProcessWideAcrossGroups) {
  // The counter is shared by the whole process and earlier tests may have advanced it, so the
  // exact ids below need a reset.
  IdCounter::Global().ResetForTest();
  ThreadGroup a;
  ThreadGroup b;
  EXPECT_EQ(a.CreateThread(std::make_shared<RecordingWorker>())->Id(), 1);
  EXPECT_EQ(b.CreateThread(std::make_shared<RecordingWorker>())->Id(), 2);
  // A null worker gives no thread and uses up no id: the next thread gets 3.
  EXPECT_EQ(a.CreateThread(nullptr), nullptr);
  EXPECT_EQ(a.Size(), 1u);
  Thread* named = a.CreateNamedThread("third", std::make_shared<RecordingWorker>());
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(named->Id(), 3);
  EXPECT_EQ(named->Name(), "third");

  std::vector<std::shared_ptr<Thread>> threads;
  a.GetThreads(threads);
  ASSERT_EQ(threads.size(), 2u);
  // The list follows the order of creation, and id 2 is absent because it belongs to group b.
  EXPECT_EQ(threads[0]->Id(), 1);
  EXPECT_EQ(threads[1]->Id(), 3);
}

TEST(ThreadGroupTest, StopAllThenStartAllRunsEveryWorkerAgain) {
  std::vector<std::shared_ptr<RecordingWorker>> workers;
  ThreadGroup group;
  for (int i = 0; i < 3; ++i) {
    workers.push_back(std::make_shared<RecordingWorker>(10 * 60 * 1000));
    group.CreateThread(workers.back());
  }
  // Counts are totals since creation. With the ten-minute interval each run makes one pass, so 2
  // is reached only after the second StartAll.
  auto all_started = [&](int times) {
    return WaitFor([&] {
      for (const auto& w : workers) {
        if (w->Starts() < times || w->Tasks() < times) return false;
      }
      return true;
    });
  };
  FinishWithin(20s, "start, stop, start, stop", [&] {
    group.StartAll();
    ASSERT_TRUE(all_started(1));
    group.StopAll();
    // Checked without a wait, as StopAll must have ended each worker before it returns.
    for (const auto& w : workers) EXPECT_FALSE(w->IsRunning());
    group.StartAll();
    ASSERT_TRUE(all_started(2));
    group.StopAll();
  });
  for (const auto& w : workers) EXPECT_EQ(w->Events(), "start task stop start task stop");
}

TEST(ThreadGroupTest, AThreadLeavingTheGroupIsStopped) {
  auto worker = std::make_shared<RecordingWorker>(10 * 60 * 1000);
  ThreadGroup group;
  Thread* thread = group.CreateThread(worker);
  FinishWithin(20s, "remove a started thread", [&] {
    StartAndWork(*thread, *worker);
    // Nothing here calls Stop, so the "stop" event expected below has to come from the removal.
    group.Remove(thread);
  });
  EXPECT_EQ(group.Size(), 0u);
  EXPECT_EQ(worker->Events(), "start task stop");
}

TEST(IdCounterTest, CountsUpFromTheSmallerBound) {
  struct Case {
    int minimum, maximum;
    // The first value is one above the smaller bound, in whichever order the bounds are given: 10
    // and 5 yield 6, then 7. In the last row the second value, -1, is the upper bound itself.
    int first, second;
  } cases[] = {{0, 2147483647, 1, 2}, {10, 5, 6, 7}, {-3, -1, -2, -1}};
  for (const auto& c : cases) {
    IdCounter counter(c.minimum, c.maximum, false);
    EXPECT_EQ(counter.Next(), c.first) << c.minimum << ".." << c.maximum;
    EXPECT_EQ(counter.Next(), c.second) << c.minimum << ".." << c.maximum;
  }
}

}  // namespace
}  // namespace LURNA
