// The album thread: a walk hands a directory over and goes on; a directory
// queued twice before its sync starts is synced once; a stop drops what
// waits and ends the running sync between tracks.
#include "library/album_sync_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/thread_helpers.h"

namespace LURNA::test {
namespace {

using namespace std::chrono_literals;

// Records the syncs it runs; a sync of "hold" waits at the gate, and one
// of "endless" reads tracks until it is told to stop.
class AlbumQueueTest : public ::testing::Test {
 protected:
  AlbumQueueTest()
      : queue_([this](const std::string& directory, const std::function<bool()>& stopping) {
          {
            std::lock_guard lock(mutex_);
            runs_.push_back(directory);
          }
          if (directory == "hold") {
            started_.Open();
            EXPECT_TRUE(gate_.WaitFor(10s));
          }
          if (directory == "endless") {
            started_.Open();
            while (!stopping()) std::this_thread::sleep_for(1ms);
          }
        }) {}

  std::vector<std::string> Runs() {
    std::lock_guard lock(mutex_);
    return runs_;
  }

  Gate started_;
  Gate gate_;
  std::mutex mutex_;
  std::vector<std::string> runs_;
  AlbumSyncQueue queue_;
};

TEST_F(AlbumQueueTest, APushReturnsBeforeTheSyncAndEachWaitingDirectoryRunsOnce) {
  FinishWithin(5s, "pushes while a sync holds", [&] {
    queue_.Push("hold");
    ASSERT_TRUE(started_.WaitFor(5s));
    for (int i = 0; i < 3; ++i) {
      queue_.Push("a");
      queue_.Push("b");
    }
    // Queued while its own sync runs: its tracks may have changed since.
    queue_.Push("hold");
  });
  EXPECT_EQ(Runs(), std::vector<std::string>{"hold"}) << "nothing else ran while the first sync held";
  gate_.Open();
  ASSERT_TRUE(queue_.WaitIdleForTest(10s));
  EXPECT_EQ(Runs(), (std::vector<std::string>{"hold", "a", "b", "hold"}));

  // Once synced, a directory queued again is synced again.
  queue_.Push("a");
  ASSERT_TRUE(queue_.WaitIdleForTest(10s));
  EXPECT_EQ(Runs().size(), 5u);
}

TEST_F(AlbumQueueTest, AStopEndsTheRunningSyncAndDropsWhatWaits) {
  queue_.Push("endless");
  ASSERT_TRUE(started_.WaitFor(5s));
  queue_.Push("a");
  queue_.Push("b");
  FinishWithin(5s, "stop while a sync runs", [&] { queue_.Stop(); });
  EXPECT_EQ(Runs(), std::vector<std::string>{"endless"});

  // The queue takes work again after a stop.
  queue_.Push("a");
  ASSERT_TRUE(queue_.WaitIdleForTest(10s));
  EXPECT_EQ(Runs(), (std::vector<std::string>{"endless", "a"}));
}

}  // namespace
}  // namespace LURNA::test
