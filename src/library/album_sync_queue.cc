/*
 * Runs directory syncs in turn through a one-thread pool that the first Push creates. Run hands
 * each directory to job_ with a predicate that reads stopping_ under mutex_. Stop raises that
 * flag, ends the pool and lowers the flag again, so a later Push builds a new pool.
 */
#include "library/album_sync_queue.h"

#include <exception>
#include <utility>

#include "foundation/log_escape.h"
#include "foundation/logger.h"

namespace LURNA {

void AlbumSyncQueue::Push(const std::string& directory) {
  std::lock_guard lock(mutex_);
  if (stopping_ || !waiting_.insert(directory).second) return;
  if (!pool_) pool_ = std::make_unique<WorkerPool>(1, "album sync");
  ++outstanding_;
  if (!pool_->Post([this, directory] { Run(directory); })) {
    waiting_.erase(directory);
    --outstanding_;
    LU_LOG(ERROR, "ERROR: cannot add album dir! path: %s", LogEscape(directory).c_str());
  }
}

void AlbumSyncQueue::Run(const std::string& directory) {
  bool stopped = false;
  {
    std::lock_guard lock(mutex_);
    // Erased before the job starts, so a Push during the sync inserts the path anew and posts a
    // second run.
    waiting_.erase(directory);
    stopped = stopping_;
  }
  if (!stopped) {
    try {
      job_(directory, [this] {
        std::lock_guard lock(mutex_);
        return stopping_;
      });
    } catch (const std::exception& e) {
      LU_LOG(ERROR, "ERROR: cannot add album dir! path: %s: %s", LogEscape(directory).c_str(),
             LogEscape(e.what()).c_str());
    }
  }
  {
    std::lock_guard lock(mutex_);
    --outstanding_;
  }
  idle_.notify_all();
}

void AlbumSyncQueue::Stop() {
  std::unique_ptr<WorkerPool> pool;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Moved out under the lock but destroyed after it: Run needs mutex_ to finish, so waiting with
    // the lock held would deadlock.
    pool = std::move(pool_);
  }
  // The jobs still queued see the stop and end at once.
  pool.reset();
  std::lock_guard lock(mutex_);
  waiting_.clear();
  stopping_ = false;
}

bool AlbumSyncQueue::WaitIdleForTest(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, limit, [this] { return outstanding_ == 0; });
}

}  // namespace LURNA
