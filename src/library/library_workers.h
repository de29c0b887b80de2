#pragma once

#include <deque>
#include <string>

#include "foundation/bounded_queue.h"
#include "foundation/thread_func.h"
#include "library/library_manager.h"
#include "library/sqlite_statement.h"
#include "media/media_file.h"

namespace LURNA {

// Sends the queued rows to the cloud, one video at a time, and marks each
// synced on a connection of its own. A row the cloud did not take waits
// for the next try, after the manager's pause (30 s, doubling up to 10
// min); the pass ends there, so an unreachable cloud costs one failed call
// per pass, and new rows go before the ones waiting again. A pass looks for
// a stop request between rows, so a close waits for at most one cloud call.
// Runs on its own thread; the manager and the queue outlive it.
class LibraryManager::FileSyncTaskWorker : public ThreadFunc {
 public:
  FileSyncTaskWorker(LibraryManager& manager, BoundedQueue<MediaFile>& queue, std::string databasePath);

  void OnStart() override;
  void OnStop() override;
  void DoTask() override;

 private:
  void SyncPass();
  // The next row: a new one first, then one that failed before.
  bool NextRow(MediaFile& out);
  // Queues the unsynced videos of library.db again (after the queue ran full).
  void Refill();

  LibraryManager& manager_;
  BoundedQueue<MediaFile>& queue_;
  const std::string database_path_;
  // The worker's thread only.
  SqliteConnection db_;
  std::deque<MediaFile> retry_;  // rows the cloud did not take, oldest first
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
