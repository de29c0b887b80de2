/*
 * Exercises a lock that is one 32-bit word in shared memory: it holds the owner's process id, or 0
 * when free. The fixture creates the word under a unique prefix and wraps it in a LockWord; tests
 * write ids straight into the word to play other holders, then take it through ScopedTimedLock.
 * The id of an ended process, or this process's own id written by hand, is broken after the
 * timeout, while a live foreign holder is waited for beyond it. The captured log tells a broken
 * lock from an ordinary release.
 */
#include "config/scoped_timed_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/child_process.h"
#include "platform/process_info.h"
#include "support/captured_log.h"
#include "support/config_store.h"
#include "support/daemon_runner.h"

namespace LURNA {
namespace {

using namespace std::chrono_literals;

constexpr char kBreakLine[] = "Auto-unlocking mutex, after timeout has elapsed.";

std::unique_ptr<platform::ChildProcess> StartSleeper() {
  platform::ProcessOptions options;
  options.argv = {"/bin/sleep", "30"};
  std::string error;
  auto child = platform::ChildProcess::Start(options, &error);
  EXPECT_NE(child, nullptr) << error;
  return child;
}

// The id of a process that has ended and been reaped.
int DeadPid() {
  auto child = StartSleeper();
  int pid = child->pid();
  child->SendSignal(SIGKILL);
  EXPECT_TRUE(child->Wait(5s));
  return pid;
}

class ScopedTimedLockTest : public ::testing::Test {
 protected:
  ScopedTimedLockTest() {
    segment_ = platform::OpenOrCreateSegment(prefix_ + "_Locks", 65536);
    // The 0 is the starting value of a newly created word, so the lock begins free.
    word_ = segment_->find_or_construct<int32_t>("settings_mutex")(0);
    lock_ = std::make_unique<LockWord>(segment_, word_);
  }
  ~ScopedTimedLockTest() override { test::RemoveStoreSegments(prefix_); }

  std::string prefix_ = test::UniqueStorePrefix();
  std::shared_ptr<platform::SharedSegment> segment_;
  int32_t* word_ = nullptr;
  std::unique_ptr<LockWord> lock_;
  test::CapturedLog log_;
};

TEST_F(ScopedTimedLockTest, WordHoldsTheHoldersPid) {
  EXPECT_EQ(lock_->Holder(), 0);
  {
    ScopedTimedLock lock(*lock_, 50ms);
    EXPECT_TRUE(lock.IsLocked());
    EXPECT_EQ(*word_, platform::CurrentProcessId());
    // The lock is not recursive: a second try fails even in the process that holds it.
    EXPECT_FALSE(lock_->TryLock());
  }
  EXPECT_EQ(*word_, 0);
  // Unlock frees only a lock of this process.
  *word_ = 1;
  lock_->Unlock();
  EXPECT_EQ(*word_, 1);
  // Unlike Unlock, this clears the word whoever holds it, here the foreign id 1.
  lock_->ForceUnlock();
  EXPECT_EQ(*word_, 0);
  EXPECT_FALSE(log_.Contains(kBreakLine));
}

TEST_F(ScopedTimedLockTest, StaleHoldersAreBrokenAfterTheTimeout) {
  struct Case {
    const char* name;
    int32_t holder;
  } cases[] = {
      {"ended process", DeadPid()},
      {"this process", platform::CurrentProcessId()},
  };
  // The log is not cleared between the cases, so the expected count grows: 1 after the first, 2
  // after the second.
  size_t breaks = 0;
  for (const auto& c : cases) {
    *word_ = c.holder;
    const auto start = std::chrono::steady_clock::now();
    {
      ScopedTimedLock lock(*lock_, 100ms);
      EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms) << c.name;
      EXPECT_EQ(*word_, platform::CurrentProcessId()) << c.name;
    }
    EXPECT_EQ(*word_, 0) << c.name;
    EXPECT_EQ(log_.Count(kBreakLine), ++breaks) << c.name;
  }
}

TEST_F(ScopedTimedLockTest, LiveHolderIsWaitedFor) {
  auto holder = StartSleeper();
  *word_ = holder->pid();
  auto waiter = std::async(std::launch::async, [&] { ScopedTimedLock lock(*lock_, 20ms); });
  // 300 ms is fifteen times the waiter's timeout, so a lock broken on time alone would be gone by
  // now.
  EXPECT_EQ(waiter.wait_for(300ms), std::future_status::timeout);
  EXPECT_FALSE(log_.Contains(kBreakLine));
  // Once the holder has ended, its lock goes.
  holder->SendSignal(SIGKILL);
  ASSERT_TRUE(holder->Wait(5s));
  ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(log_.Count(kBreakLine), 1u);
  EXPECT_EQ(*word_, 0);
}

TEST_F(ScopedTimedLockTest, ThreadsOfOneProcessTakeTurns) {
  int counter = 0;  // guarded by the lock word
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        ScopedTimedLock lock(*lock_, 20ms);
        int seen = counter;
        // Yielding between the read and the write invites an overlap: two threads inside at once
        // would lose an increment, and the sum would fall short of 4 * 200 = 800.
        std::this_thread::yield();
        counter = seen + 1;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, 800);
  EXPECT_FALSE(log_.Contains(kBreakLine));
}

TEST(ProcessInfoTest, UnreapedChildCountsAsEnded) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // _exit skips the exit handlers and buffered output that the child copied from the test process.
  if (pid == 0) ::_exit(0);
  EXPECT_TRUE(test::WaitFor([&] { return !platform::IsProcessAlive(pid); }, 5s));
  EXPECT_TRUE(platform::IsProcessAlive(platform::CurrentProcessId()));
  int status = 0;
  // Getting the pid back proves that the child was still an unreaped zombie when the check above
  // called it ended.
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_FALSE(platform::IsProcessAlive(pid));
}

}  // namespace
}  // namespace LURNA
