// When scans run: requested scans, first scans, folder counts and the daily rescan.
#include <algorithm>
#include <set>
#include <thread>

#include "foundation/file_utils.h"
#include "foundation/log_escape.h"
#include "foundation/logger.h"
#include "foundation/normal_path.h"
#include "watch/watch_folder_importer.h"
#include "watch/watch_folder_paths.h"
#include "watch/watch_folder_workers.h"
#include "platform/thread_name.h"

namespace LURNA {

void WatchFolderImporter::PostFolderCount(const std::string& path) {
  RunTracked(path, [this, path] {
    const int count = CountMediaFiles(path);
    SetTotalCount(path, count);
    LU_LOG(DEBUG, "%u files to import for watchfolder: %s", static_cast<unsigned>(count), LogEscape(path).c_str());
  });
}

int WatchFolderImporter::StartScanOnce(const std::string& dir) {
  std::string normal;
  if (!MakeNormalAbsolutePath(dir, normal)) {
    LU_LOG(ERROR, "ERROR: invalid directory! path: %s", LogEscape(dir).c_str());
    return -1;
  }
  // A folder reached through a link is walked under its watch folder's spelling.
  const std::string path = WatchSpelling(normal);
  std::lock_guard control(control_mutex_);
  if (state_ != RunState::kRunning) {
    LU_LOG(DEBUG, "[WatchFolderImporter] not started: no scan of %s", LogEscape(path).c_str());
    return 0;
  }
  return StartScanOnceLocked(path);
}

int WatchFolderImporter::StartScanOnceLocked(const std::string& path) {
  {
    std::lock_guard lock(scans_mutex_);
    // A scan that runs now may have walked past what the caller wants seen:
    // only a request still waiting covers this one.
    if (std::find(requested_.begin(), requested_.end(), path) != requested_.end()) {
      LU_LOG(DEBUG, "[WatchFolderImporter] a scan of %s waits already", LogEscape(path).c_str());
      return 0;
    }
    requested_.push_back(path);
    // A running worker takes it in its turn.
    if (requested_workers_ >= kMaxRequestedScans) return 0;
    ++requested_workers_;
  }
  // Finished workers leave the group, so that it does not grow with every request.
  std::vector<std::shared_ptr<Thread>> threads;
  scan_once_group_.GetThreads(threads);
  for (const auto& thread : threads) {
    auto worker = std::dynamic_pointer_cast<ScanOnce>(thread->Worker());
    if (worker && worker->Finished()) {
      thread->Stop();
      scan_once_group_.RemoveById(thread->Id());
    }
  }
  Thread* thread = scan_once_group_.CreateNamedThread("scan once", std::make_shared<ScanOnce>(this));
  if (thread == nullptr || !thread->Start()) {
    // The request waits for the next worker.
    LU_LOG(ERROR, "[WatchFolderImporter] cannot start a scan of %s now", LogEscape(path).c_str());
    std::lock_guard lock(scans_mutex_);
    --requested_workers_;
  }
  return 0;
}

bool WatchFolderImporter::TakeRequestedScan(std::string& path, const std::function<bool()>& stop) {
  std::unique_lock lock(scans_mutex_);
  for (;;) {
    if (requested_.empty() || stop()) {
      --requested_workers_;
      return false;
    }
    // Two scans never walk one path at once: a path being scanned waits for
    // that scan to end, the others may go first.
    auto free = std::find_if(requested_.begin(), requested_.end(),
                             [this](const std::string& asked) { return !scanning_.contains(asked); });
    if (free != requested_.end()) {
      path = std::move(*free);
      requested_.erase(free);
      scanning_.insert(path);
      return true;
    }
    scans_changed_.wait_for(lock, kWorkerPause);
  }
}

void WatchFolderImporter::UnmarkScanning(const std::string& path) {
  {
    std::lock_guard lock(scans_mutex_);
    auto it = scanning_.find(path);
    if (it != scanning_.end()) scanning_.erase(it);
  }
  scans_changed_.notify_all();
}

WatchFolderImporter::ScanMark::ScanMark(WatchFolderImporter& importer, std::string path)
    : importer_(importer), path_(std::move(path)) {
  std::lock_guard lock(importer_.scans_mutex_);
  importer_.scanning_.insert(path_);
}

WatchFolderImporter::ScanMark::~ScanMark() { importer_.UnmarkScanning(path_); }

void WatchFolderImporter::RequestRescan(const std::string& root) {
  std::lock_guard lock(scans_mutex_);
  rescans_asked_.insert(root);
}

void WatchFolderImporter::StartFirstScan(const std::string& path) {
  const uint64_t generation = generation_.load();
  // Until its walk begins, the rescanner leaves the folder to it.
  {
    std::lock_guard lock(folder_mutex_);
    auto it = folders_.find(path);
    if (it != folders_.end()) it->second.first_scan_pending = true;
  }
  const bool started = RunTracked(path, [this, path, generation] {
    LU_LOG(VERBOSE, "[WatchFolderImporter::ScanOnceFunctor] start working ...");
    if (!Stopping(generation)) ScanNewWatchFolder(path);
  });
  if (!started) {
    std::lock_guard lock(folder_mutex_);
    auto it = folders_.find(path);
    if (it != folders_.end()) it->second.first_scan_pending = false;
  }
}

bool WatchFolderImporter::RunTracked(const std::string& what, std::function<void()> body) {
  {
    std::lock_guard lock(scans_mutex_);
    ++tracked_running_;
  }
  auto run = [this, body = std::move(body)] {
    platform::SetCurrentThreadName("first scan");
    try {
      body();
    } catch (const std::exception& e) {
      LU_LOG(ERROR, "Error in WatchFolderImporter::ScanOnceFunctor: %s", LogEscape(e.what()).c_str());
    }
    // Notified under the lock: a waiting destructor cannot run before this ends.
    std::lock_guard lock(scans_mutex_);
    --tracked_running_;
    scans_done_.notify_all();
  };
  try {
    std::thread(std::move(run)).detach();
    return true;
  } catch (const std::system_error& e) {
    LU_LOG(ERROR, "[WatchFolderImporter] cannot start a thread for %s: %s", LogEscape(what).c_str(),
           LogEscape(e.what()).c_str());
    std::lock_guard lock(scans_mutex_);
    --tracked_running_;
    scans_done_.notify_all();
    return false;
  }
}

void WatchFolderImporter::RescanPass(const std::function<bool()>& stop_requested,
                                     const std::function<void()>& pause) {
  const SteadyTime now = pause_clock_.Now();
  const SteadyTime last = last_rescan_pass_.load();
  if (now < last || now - last < kPass) {
    pause();
    return;
  }
  last_rescan_pass_.store(now);
  // The age of a scan is told by the time it was stored with.
  const int64_t wall_now = clock_.Seconds();
  try {
    std::set<std::string> asked;
    {
      std::lock_guard lock(scans_mutex_);
      asked.swap(rescans_asked_);
    }
    for (const auto& path : asked) {
      if (stop_requested()) break;
      LU_LOG(LOG, "Scanning folder [%s]", LogEscape(path).c_str());
      ScanWatchFolderPreparation(path);
    }
    ConnectionLook(now, stop_requested);

    struct Candidate {
      std::string path;
      int64_t scan_time;
    };
    std::vector<Candidate> candidates;
    {
      std::lock_guard lock(folder_mutex_);
      for (const auto& [path, state] : folders_) {
        // Folders walked now, about to be, or not there are left to those walks and the look above.
        if (state.phase == Phase::kCalculating || state.phase == Phase::kScanning ||
            state.phase == Phase::kDisconnected || state.first_scan_pending) {
          continue;
        }
        candidates.push_back(Candidate{path, watch_paths::ScanTimeOf(state.record)});
      }
    }
    for (const auto& candidate : candidates) {
      if (stop_requested()) break;
      if (!Exists(candidate.path)) continue;
      const int64_t age = wall_now - candidate.scan_time;
      if (age < 0 || age <= kRescanAge) continue;
      LU_LOG(LOG, "Scanning folder [%s]", LogEscape(candidate.path).c_str());
      ScanWatchFolderPreparation(candidate.path);
    }
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "Error in WatchFolderImporter::ScanWorker: %s", LogEscape(e.what()).c_str());
  }
  rescan_passed_at_.store(now);
  rescan_passes_.fetch_add(1);
}

}  // namespace LURNA
