// A pool joined while its owner is idle holds no thread, loses no queued job
// and starts threads again on the next Post.
#include "foundation/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>

namespace LURNA {
namespace {

TEST(WorkerPoolTest, JoinAllRunsWhatIsQueuedLeavesNoThreadAndThePoolWorksAgain) {
  WorkerPool pool(3, "pool test");
  std::atomic<int> ran{0};
  std::latch started(1);
  std::latch release(1);
  // One job holds its thread, so that the others are queued when JoinAll comes.
  ASSERT_TRUE(pool.Post([&] {
    started.count_down();
    release.wait();
    ++ran;
  }));
  started.wait();
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(pool.Post([&] { ++ran; }));
  EXPECT_GT(pool.ThreadsForTest(), 0u);
  release.count_down();
  pool.JoinAll();
  EXPECT_EQ(ran.load(), 21);
  EXPECT_EQ(pool.ThreadsForTest(), 0u);

  std::latch again(1);
  ASSERT_TRUE(pool.Post([&] { again.count_down(); }));
  again.wait();
  EXPECT_EQ(pool.ThreadsForTest(), 1u);
  pool.JoinAll();
  EXPECT_EQ(pool.ThreadsForTest(), 0u);
}

}  // namespace
}  // namespace LURNA
