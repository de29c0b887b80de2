#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "foundation/bounded_queue.h"
#include "foundation/thread_func.h"
#include "foundation/worker_pool.h"
#include "library/library_manager.h"
#include "library/sqlite_statement.h"
#include "media/media_file.h"

namespace LURNA {

// Sends the queued rows to the cloud and marks each synced on a connection
// of its own once the cloud took it. The descriptions go out on a pool of
// senders, up to kDescriptionSenders at once, each over its own kept-alive
// connection; the first of a pass goes alone, so that while the cloud fails
// a pass costs one failed call. A row the cloud did not take waits for the
// next try, after the manager's pause (30 s, doubling up to 10 min); no new
// row is sent in that pass, and new rows go before the ones waiting again.
// A row already marked synced, or in flight, is not sent again. A pass
// looks for a stop request before each row it sends and waits for the
// descriptions in flight, so a close waits for at most one round of calls.
// Runs on its own thread (the senders on theirs, each only describing); the
// manager and the queue outlive it.
class LibraryManager::FileSyncTaskWorker : public ThreadFunc {
 public:
  FileSyncTaskWorker(LibraryManager& manager, BoundedQueue<MediaFile>& queue, std::string databasePath);
  ~FileSyncTaskWorker() override;

  void OnStart() override;
  void OnStop() override;
  void DoTask() override;

  // A row was queued: ends the pause, or the wait for a description in
  // flight, so that it is sent at once. Any thread.
  void Poke();

 private:
  struct Outcome {
    MediaFile file;
    Described described = Described::kNotDescribable;
  };

  void SyncPass();
  // The next row: a new one first, then one that failed before.
  bool NextRow(MediaFile& out);
  // Queues the unsynced videos of library.db again (after the queue ran full).
  void Refill();
  // Hands a copy of the row to a sender; false when no sender could take it.
  bool Send(const MediaFile& file);
  // Waits for a description in flight to end, or for a new row when fewer
  // than `limit` are in flight; the ended one, if any.
  std::optional<Outcome> WaitForOutcome(size_t limit);
  // Marks a described row synced and tells the delegate.
  void Finish(const MediaFile& file);

  LibraryManager& manager_;
  BoundedQueue<MediaFile>& queue_;
  const std::string database_path_;
  // The worker's thread only.
  SqliteConnection db_;
  std::deque<MediaFile> retry_;  // rows the cloud did not take, oldest first
  std::set<int> in_flight_;      // ids of the rows with a sender
  std::unique_ptr<WorkerPool> senders_;

  std::mutex outcome_mutex_;
  std::condition_variable outcome_ready_;
  std::deque<Outcome> outcomes_;  // guarded by outcome_mutex_; ended descriptions
  bool poked_ = false;            // guarded by outcome_mutex_; a row was queued
};

// Every tick (at most every kTickSpacingSeconds, by the manager's clock)
// while logged in: every kFetchIntervalSeconds, or sooner after a failed
// fetch, lists this machine's transfers and acts on the waiting ones.
class LibraryManager::UploadChecker : public ThreadFunc {
 public:
  explicit UploadChecker(LibraryManager& manager) : manager_(manager) {}

  void DoTask() override;

 private:
  LibraryManager& manager_;
};

// Sleeps until a write finds library.db deleted or replaced (Wake), then
// has the manager open or create it again. Runs on its own thread from Init
// to Shutdown; the manager outlives it.
class LibraryManager::DatabaseKeeper : public ThreadFunc {
 public:
  explicit DatabaseKeeper(LibraryManager& manager) : manager_(manager) {}

  void DoTask() override;

 private:
  LibraryManager& manager_;
};

}  // namespace LURNA
