// Watch folders that go away while watched (renamed, deleted, unmounted)
// and come back, and the watches the system's limit left out.
#include "foundation/file_utils.h"
#include "foundation/log_escape.h"
#include "foundation/logger.h"
#include "watch/watch_folder_importer.h"

namespace LURNA {

void WatchFolderImporter::HandleRootGone(int watch_id, const std::string& root) {
  Disconnect(root, watch_id, "renamed, deleted or unmounted");
}

bool WatchFolderImporter::Disconnect(const std::string& path, int watch_id, const char* why) {
  int id = 0;
  size_t dropped = 0;
  {
    std::lock_guard cache(cache_mutex_);
    std::lock_guard lock(folder_mutex_);
    auto it = folders_.find(path);
    if (it == folders_.end()) return false;
    FolderState& state = it->second;
    if (state.phase == Phase::kDisconnected) return false;
    // A late report of a watch that was replaced since says nothing of this one.
    if (watch_id != 0 && state.watch_id != watch_id) return false;
    id = state.watch_id;
    state.watch_id = 0;
    state.phase = Phase::kDisconnected;
    state.first_scan_pending = false;
    state.walk = 0;  // a walk of it ends at its next step
    dropped = DropEntriesLocked(path);
  }
  if (id > 0) {
    if (std::shared_ptr<IWatchFolder> watcher = Watcher()) watcher->RemoveWatchFolder(id);
  }
  Publish(path);
  if (ImportInterface* sink = Sink()) sink->Save();
  LU_LOG(WARN,
         "[WatchFolderImporter] watch folder %s is disconnected (%s): %zu files waiting to be imported were "
         "dropped; it is watched and scanned again once it is back",
         path.c_str(), why, dropped);
  return true;
}

bool WatchFolderImporter::ReconnectLocked(const Activity& activity, const std::string& path) {
  if (!activity || Stopping(activity.generation())) return false;
  {
    std::lock_guard lock(folder_mutex_);
    auto it = folders_.find(path);
    if (it == folders_.end() || it->second.phase != Phase::kDisconnected) return false;
  }
  if (!IsValidDirectory(path)) return false;
  const std::string target = Resolved(path);
  IWatchFolder& watcher = *activity.watcher();
  const int id = watcher.AddWatchFolder(path, true);
  if (id <= 0) {
    LU_LOG(ERROR, "[WatchFolderImporter] watch folder %s is back but cannot be watched; tried again in a minute",
           path.c_str());
    return false;
  }
  bool taken = false;
  {
    std::lock_guard lock(folder_mutex_);
    auto it = folders_.find(path);
    if (it != folders_.end() && it->second.phase == Phase::kDisconnected && !Stopping(activity.generation())) {
      FolderState& state = it->second;
      state.watch_id = id;
      state.target = target;
      state.phase = Phase::kWatching;
      taken = true;
    }
  }
  if (!taken) {
    watcher.RemoveWatchFolder(id);
    return false;
  }
  Publish(path);
  LU_LOG(LOG, "[WatchFolderImporter] watch folder %s is back: watched and scanned again", LogEscape(path).c_str());
  WarnMissingWatches(path, watcher, id);
  StartFirstScan(path);
  return true;
}

void WatchFolderImporter::ConnectionLook(SteadyTime now, const std::function<bool()>& stop_requested) {
  const SteadyTime last = last_connection_look_.load();
  if (last != SteadyTime{} && now >= last && now - last < kConnectionLook) return;
  last_connection_look_.store(now);
  const Activity activity(*this);
  if (!activity) return;
  struct Look {
    std::string path;
    Phase phase;
    int watch_id;
  };
  std::vector<Look> looks;
  {
    std::lock_guard lock(folder_mutex_);
    for (const auto& [path, state] : folders_) looks.push_back(Look{path, state.phase, state.watch_id});
  }
  for (const Look& look : looks) {
    if (stop_requested() || Stopping(activity.generation())) return;
    const bool there = IsValidDirectory(look.path);
    if (look.phase == Phase::kDisconnected) {
      if (there) {
        std::lock_guard op(folders_op_mutex_);
        ReconnectLocked(activity, look.path);
      }
      continue;
    }
    // Gone without a report to its watch (a folder above it renamed or
    // unmounted), or another directory in its place (a disk mounted over it
    // or again): the watch sees nothing of what is there now.
    if (!there || (look.watch_id > 0 && !activity.watcher()->IsWatchCurrent(look.watch_id))) {
      Disconnect(look.path, look.watch_id, there ? "another directory took its place" : "its path is no directory");
      if (there) {
        std::lock_guard op(folders_op_mutex_);
        ReconnectLocked(activity, look.path);
      }
      continue;
    }
    if (look.watch_id <= 0 || activity.watcher()->MissingWatches(look.watch_id) == 0) continue;
    std::vector<std::string> watched;
    activity.watcher()->RetryMissingWatches(look.watch_id, watched);
    if (watched.empty()) continue;
    // One line per folder: a limit raised may free thousands of directories.
    LU_LOG(LOG,
           "[WatchFolderImporter] %s: %zu directories the inotify watch limit left out are watched now; they are "
           "scanned",
           LogEscape(look.path).c_str(), watched.size());
    for (const std::string& dir : watched) {
      if (stop_requested() || Stopping(activity.generation())) return;
      // Nothing done in it while unwatched was reported: what it holds is looked at now.
      ScanWatchFolder(dir);
    }
  }
}

}  // namespace LURNA
