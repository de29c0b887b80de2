#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "foundation/worker_pool.h"

namespace LURNA {

// Runs the album syncs of directories one at a time on a thread of their
// own, so that a walk never waits for tag reads or the cloud. A directory
// queued again before its sync has started is synced once; one queued while
// its sync runs is synced again afterwards (its tracks may have changed).
//
// Thread-safety: every operation may be called from any thread but the
// queue's own. The job runs on the queue's thread and is given a stop
// predicate to look at between tracks.
class AlbumSyncQueue {
 public:
  using Job = std::function<void(const std::string& directory, const std::function<bool()>& stopping)>;

  explicit AlbumSyncQueue(Job job) : job_(std::move(job)) {}
  ~AlbumSyncQueue() { Stop(); }
  AlbumSyncQueue(const AlbumSyncQueue&) = delete;
  AlbumSyncQueue& operator=(const AlbumSyncQueue&) = delete;

  // Queues `directory`; the thread starts on first use.
  void Push(const std::string& directory);
  // Drops the directories waiting and returns once the running sync, told
  // to stop, has ended. A later Push starts again.
  void Stop();

  // Waits until nothing waits or runs; false when `limit` passed first.
  [[nodiscard]] bool WaitIdleForTest(std::chrono::milliseconds limit);

 private:
  void Run(const std::string& directory);

  const Job job_;
  std::mutex mutex_;
  std::condition_variable idle_;
  std::set<std::string> waiting_;     // guarded by mutex_
  int outstanding_ = 0;               // guarded by mutex_; jobs posted and not ended
  bool stopping_ = false;             // guarded by mutex_
  std::unique_ptr<WorkerPool> pool_;  // guarded by mutex_
};

}  // namespace LURNA
