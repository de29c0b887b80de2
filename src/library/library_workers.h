#pragma once

#include <string>

#include "foundation/bounded_queue.h"
#include "foundation/thread_func.h"
#include "library/library_manager.h"
#include "library/sqlite_statement.h"
#include "media/media_file.h"

namespace LURNA {

// Sends the queued rows to the cloud, one video at a time, and marks each
// synced on a connection of its own. A pass looks for a stop request
// between rows, so a close waits for at most one cloud call.
// Runs on its own thread; the manager and the queue outlive it.
class LibraryManager::FileSyncTaskWorker : public ThreadFunc {
 public:
  FileSyncTaskWorker(LibraryManager& manager, BoundedQueue<MediaFile>& queue, std::string databasePath);

  void OnStart() override;
  void OnStop() override;
  void DoTask() override;

 private:
  void SyncPass();

  LibraryManager& manager_;
  BoundedQueue<MediaFile>& queue_;
  const std::string database_path_;
  SqliteConnection db_;  // the worker's thread only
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

}  // namespace LURNA
