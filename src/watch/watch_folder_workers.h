#pragma once

// The importer's background workers, shared by the files that start them.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "foundation/log_escape.h"
#include "foundation/logger.h"
#include "foundation/thread_func.h"
#include "watch/watch_folder_importer.h"

namespace LURNA {

// How long a worker called too early sleeps.
inline constexpr auto kWorkerPause = std::chrono::milliseconds(250);

// A worker whose pause ends at once when it is asked to stop.
class WatchFolderImporter::Worker : public ThreadFunc {
 public:
  explicit Worker(WatchFolderImporter* importer) : importer_(importer) {}

  void Stop() override {
    {
      std::lock_guard lock(pause_mutex_);
      stop_ = true;
    }
    pause_cv_.notify_all();
    ThreadFunc::Stop();
  }

 protected:
  [[nodiscard]] bool StopAsked() {
    std::lock_guard lock(pause_mutex_);
    return stop_;
  }
  void Pause() {
    std::unique_lock lock(pause_mutex_);
    pause_cv_.wait_for(lock, kWorkerPause, [this] { return stop_; });
  }

  WatchFolderImporter* const importer_;

 private:
  std::mutex pause_mutex_;
  std::condition_variable pause_cv_;
  bool stop_ = false;  // guarded by pause_mutex_
};

// Runs a pass when its clock has moved on by a pass's length, and as soon
// as files are cached.
class WatchFolderImporter::CacheProcessor : public Worker {
 public:
  // Its pause is its own, which files just cached end.
  explicit CacheProcessor(WatchFolderImporter* importer) : Worker(importer) { SetInterval(0); }
  void DoTask() override {
    importer_->CacheProcessorPass([this] { return StopAsked(); },
                                  [this] { importer_->WaitForCacheWork(kWorkerPause); });
  }
  void Stop() override {
    Worker::Stop();
    importer_->WakeCacheProcessor(false);
  }
};

class WatchFolderImporter::ScanWorker : public Worker {
 public:
  using Worker::Worker;
  void DoTask() override {
    importer_->RescanPass([this] { return StopAsked(); }, [this] { Pause(); });
  }
};

// Runs the requested scans in the order asked until none waits, then stops
// itself. At most kMaxRequestedScans of these run at once.
class WatchFolderImporter::ScanOnce : public Worker {
 public:
  using Worker::Worker;
  void DoTask() override {
    std::string path;
    while (!StopAsked() && importer_->TakeRequestedScan(path, [this] { return StopAsked(); })) {
      try {
        importer_->ScanWatchFolderPreparation(path);
      } catch (const std::exception& e) {
        LU_LOG(ERROR, "Error in WatchFolderImporter::ScanOnce: %s", LogEscape(e.what()).c_str());
      }
      importer_->UnmarkScanning(path);
    }
    finished_.store(true);
    Stop();
  }
  [[nodiscard]] bool Finished() const { return finished_.load(); }

 private:
  std::atomic<bool> finished_{false};
};

}  // namespace LURNA
