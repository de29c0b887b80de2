// A folder's status and counters as its scans and its files' hand-overs
// move them, what the sink and the log are told, and the progress objects.
#include <algorithm>
#include <cstdint>

#include "foundation/json_array.h"
#include "foundation/log_escape.h"
#include "foundation/logger.h"
#include "watch/watch_folder_importer.h"

namespace LURNA {

// Derives the status from the phase instead of storing it, so a change of num_queued alone can
// move it: a walked folder with 3 files queued is still scanning, with 0 it is scanned. Callers
// hold folder_mutex_.
const char* WatchFolderImporter::StatusOf(const FolderState& state) {
  switch (state.phase) {
    case Phase::kWatching:
      return WatchFolderStatus::kWatching;
    case Phase::kCalculating:
      return WatchFolderStatus::kCalculating;
    case Phase::kScanning:
      return WatchFolderStatus::kScanning;
    case Phase::kDisconnected:
      return WatchFolderStatus::kDisconnected;
    case Phase::kWalked:
      // "SCANNED" says the import is done: not while a file of it waits.
      return state.record.num_queued > 0 ? WatchFolderStatus::kScanning : WatchFolderStatus::kScanned;
  }
  return WatchFolderStatus::kWatching;
}

// Starts a walk and returns its serial, or 0 when the folder is unknown or disconnected. The new
// serial supersedes any walk still running on the folder: later calls carrying the old serial
// change nothing.
uint64_t WatchFolderImporter::BeginWalk(const std::string& path, Phase phase, bool keep_estimate) {
  uint64_t serial = 0;
  {
    std::lock_guard lock(folder_mutex_);
    auto it = folders_.find(path);
    if (it == folders_.end() || it->second.phase == Phase::kDisconnected) return 0;
    FolderState& state = it->second;
    serial = next_walk_++;
    state.walk = serial;
    state.phase = phase;
    state.first_scan_pending = false;
    // A rescan shows the last total until it has counted the files again.
    state.estimate = keep_estimate ? state.record.num_total : 0;
    state.counted = 0;
    state.recorded_new = 0;
    // Lets Publish log the finished import once for this walk.
    state.announce = true;
    state.walk_started = std::chrono::steady_clock::now();
    state.record.num_total = state.estimate;
    // The counters start over, but num_queued is left alone, since files queued earlier may still
    // be waiting.
    state.record.num_imported = 0;
    state.record.num_unknown = 0;
  }
  LU_LOG(LOG, "[WatchFolderImporter] scan of %s started", LogEscape(path).c_str());
  // Called after the block because Publish takes folder_mutex_ itself.
  Publish(path);
  return serial;
}

void WatchFolderImporter::SetWalkEstimate(const std::string& path, uint64_t serial, int total) {
  {
    std::lock_guard lock(folder_mutex_);
    auto it = folders_.find(path);
    if (it == folders_.end() || it->second.walk != serial) return;
    FolderState& state = it->second;
    state.estimate = total;
    // Files may be counted before the estimate arrives: with an estimate of 100 and 120 already
    // counted, the total shown is 120.
    state.record.num_total = std::max(total, state.counted);
    state.phase = Phase::kScanning;
  }
  Publish(path);
}

void WatchFolderImporter::EndWalk(const std::string& path, uint64_t serial) {
  const std::string scan_time = std::to_string(clock_.Seconds());
  int found = 0;
  int waiting = 0;
  double seconds = 0;
  {
    std::lock_guard lock(folder_mutex_);
    auto it = folders_.find(path);
    if (it == folders_.end()) return;
    FolderState& state = it->second;
    // A superseded walk, a second call for the same walk and a folder that was disconnected
    // meanwhile all end here without effect.
    if (state.walk != serial || (state.phase != Phase::kCalculating && state.phase != Phase::kScanning)) return;
    state.phase = Phase::kWalked;
    // The real count replaces the estimate: 100 estimated and 97 found gives 97.
    state.record.num_total = state.counted;
    state.record.scan_time = scan_time;
    found = state.counted;
    waiting = state.record.num_queued;
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - state.walk_started).count();
  }
  if (ImportInterface* sink = Sink()) sink->SetWatchFolderScanTime(path, scan_time);
  LU_LOG(LOG, "[WatchFolderImporter] scan of %s finished: %d files found in %.1f s, %d waiting to be imported",
         LogEscape(path).c_str(), found, seconds, waiting);
  // With nothing queued this reports the folder as scanned. Otherwise it stays scanning until a
  // later Publish finds the queue empty.
  Publish(path);
}

// False once the walk's generation is stopping, its folder is gone or a newer walk has taken the
// folder over.
bool WatchFolderImporter::WalkCurrent(const Walk& walk) {
  if (Stopping(walk.generation)) return false;
  std::lock_guard lock(folder_mutex_);
  auto it = folders_.find(walk.folder);
  return it != folders_.end() && it->second.walk == walk.serial;
}

// Works in three steps: take a snapshot under folder_mutex_, call the sink without it, then note
// what the sink accepted. publish_mutex_ is taken before folder_mutex_, so a caller must not hold
// the latter.
void WatchFolderImporter::Publish(const std::string& path) {
  ImportInterface* sink = Sink();
  // Held over the sink's calls, so that the sink hears the last status last.
  std::lock_guard publish(publish_mutex_);
  WatchFolder record;
  bool tell_status = false;
  bool tell_counts = false;
  bool announce = false;
  int recorded_new = 0;
  {
    std::lock_guard lock(folder_mutex_);
    auto it = folders_.find(path);
    if (it == folders_.end()) return;
    FolderState& state = it->second;
    const char* status = StatusOf(state);
    if (state.record.status != status) {
      state.record.status = status;
      if (state.phase == Phase::kWalked && state.record.num_queued == 0) {
        // Complete: what a start reads back for a folder it does not walk again.
        state.counts_told = false;
        announce = state.announce;
        state.announce = false;
      }
    }
    // Compared with what the sink last accepted, not with the previous status, so a refused call
    // is tried again by the next Publish.
    tell_status = state.told_status != state.record.status;
    tell_counts = !state.counts_told && state.record.status == WatchFolderStatus::kScanned;
    record = state.record;
    recorded_new = state.recorded_new;
  }
  if (announce) {
    LU_LOG(LOG,
           "[WatchFolderImporter] import of %s finished: %d files, %d recorded in the library (%d of them new), %d "
           "cannot be recorded",
           LogEscape(path).c_str(), record.num_total, record.num_imported, recorded_new, record.num_unknown);
  }
  // Without a sink the told marks stay unchanged, which leaves the folder for PublishStale to pick
  // up.
  if (sink == nullptr || (!tell_status && !tell_counts)) return;
  const bool status_told = tell_status && sink->SetWatchFolderStatus(path, record.status);
  const bool counts_told =
      tell_counts && sink->SetWatchFolderCounts(path, record.num_total, record.num_imported, record.num_unknown);
  // Saves when the counts of a completed import are sent, not on every status change.
  if (tell_counts) sink->Save();
  std::lock_guard lock(folder_mutex_);
  // Looked up again, as the folder may have been removed during the sink's calls. The snapshot's
  // status is noted: if the status moved meanwhile, the difference remains visible and is sent
  // later.
  auto it = folders_.find(path);
  if (it == folders_.end()) return;
  if (status_told) it->second.told_status = record.status;
  if (counts_told) it->second.counts_told = true;
}

// Repeats what the sink has not accepted yet. The paths are collected first because Publish locks
// folder_mutex_ for itself.
void WatchFolderImporter::PublishStale() {
  std::vector<std::string> stale;
  {
    std::lock_guard lock(folder_mutex_);
    for (const auto& [path, state] : folders_) {
      if (state.told_status != StatusOf(state) || (!state.counts_told && state.phase == Phase::kWalked)) {
        stale.push_back(path);
      }
    }
  }
  for (const std::string& path : stale) Publish(path);
}

// Logs progress once enough files have gathered or enough time has passed since the last line. A
// call with 0 files adds nothing but can still release a line that is due.
void WatchFolderImporter::NoteHandedOver(SteadyTime now, int files) {
  {
    std::lock_guard lock(progress_mutex_);
    // The first call starts the interval, and a time earlier than the stored one restarts it.
    if (!progress_logged_at_ || now < *progress_logged_at_) progress_logged_at_ = now;
    progress_files_ += files;
    if (progress_files_ == 0) return;
    if (progress_files_ < kProgressFiles && now - *progress_logged_at_ < kProgressSpacing) return;
    progress_files_ = 0;
    progress_logged_at_ = now;
  }
  uint64_t total = 0;
  uint64_t recorded = 0;
  uint64_t unknown = 0;
  {
    // The mutexes are taken one after another, never nested, so the figures may stem from slightly
    // different moments.
    std::lock_guard lock(folder_mutex_);
    for (const auto& [path, state] : folders_) {
      // A negative counter cast to unsigned would become a huge number, hence the floor of 0.
      total += static_cast<uint64_t>(std::max(state.record.num_total, 0));
      recorded += static_cast<uint64_t>(std::max(state.record.num_imported, 0));
      unknown += static_cast<uint64_t>(std::max(state.record.num_unknown, 0));
    }
  }
  size_t waiting = 0;
  {
    std::lock_guard lock(cache_mutex_);
    waiting = import_cache_.size();
  }
  LU_LOG(LOG,
         "[WatchFolderImporter] import progress: %llu of %llu files recorded, %llu cannot be recorded, %zu waiting "
         "to be imported",
         static_cast<unsigned long long>(recorded), static_cast<unsigned long long>(total),
         static_cast<unsigned long long>(unknown), waiting);
}

// Sums all folders, bounding each one first so that processed plus unknown never exceeds its
// total. Total 10, imported 7 and unknown 5 count as 7 and 3; with 12 imported they count as 10
// and 0.
JsonObject WatchFolderImporter::GetImportProgress() {
  uint64_t total = 0;
  uint64_t processed = 0;
  uint64_t unknown = 0;
  {
    std::lock_guard lock(folder_mutex_);
    for (const auto& [path, state] : folders_) {
      const WatchFolder& record = state.record;
      const int folder_total = std::max(record.num_total, 0);
      const int folder_processed = std::clamp(record.num_imported, 0, folder_total);
      total += static_cast<uint64_t>(folder_total);
      processed += static_cast<uint64_t>(folder_processed);
      unknown += static_cast<uint64_t>(std::clamp(record.num_unknown, 0, folder_total - folder_processed));
    }
  }
  JsonObject progress;
  progress.SetUInt("total_media_files", static_cast<unsigned>(total));
  JsonObject processed_object;
  processed_object.SetUInt("total", static_cast<unsigned>(processed));
  progress.Set("processed_media_files", processed_object);
  progress.SetUInt("unknown_media_files", static_cast<unsigned>(unknown));
  return progress;
}

bool WatchFolderImporter::GetStatus(JsonObject& out) {
  try {
    std::vector<WatchFolder> folders;
    GetWatchFolders(folders);
    JsonArray list;
    for (const auto& record : folders) {
      JsonObject item;
      item.SetString("path", record.path);
      item.SetString("status", record.status);
      item.SetString("scan_time", record.scan_time);
      item.SetString("update_time", record.update_time);
      item.SetInt("num_imported", record.num_imported);
      item.SetInt("num_total", record.num_total);
      list.Add(item);
    }
    // Set only after the whole list is built, so an exception while building it leaves `out`
    // without a partial list.
    out.Set("Folders", list);
    return true;
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "[%s] Error: %s", "LURNA::WatchFolderImporter::GetStatus", LogEscape(e.what()).c_str());
    return false;
  }
}

}  // namespace LURNA
