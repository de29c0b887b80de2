// The importer's folder records: adding, removing and finding watch folders.
#include <filesystem>

#include "foundation/file_utils.h"
#include "foundation/logger.h"
#include "foundation/normal_path.h"
#include "library/watch_folder_importer.h"

namespace fs = std::filesystem;

namespace LURNA {
namespace {

// A normal absolute path as it is; anything else as lexically normal as it gets.
std::string Normal(const std::string& path) {
  std::string normal;
  if (MakeNormalAbsolutePath(path, normal)) return normal;
  // lexically_normal keeps a trailing slash, so "a/b/../c/" becomes "a/c/" here and "a/c" after
  // the loop; a lone "/" stays.
  normal = fs::path(path).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

// Whether `child` lies strictly below `parent`, by whole components: "/a/b"
// holds "/a/b/c" but not "/a/bc". Both normal.
bool IsBelow(const std::string& parent, const std::string& child) {
  // The root already ends in its slash. The general test would look for another one at index 1 of
  // "/a", find "a" and deny that it lies below.
  if (parent == "/") return child.size() > 1 && child.front() == '/';
  // The length test comes first: it keeps the index in range and makes a path not lie below
  // itself.
  return child.size() > parent.size() && child.compare(0, parent.size(), parent) == 0 && child[parent.size()] == '/';
}

// The folder a path leads to once every link on it is followed; the path
// itself when that cannot be told (a folder gone meanwhile).
std::string Resolved(const std::string& normal) {
  std::error_code ec;
  fs::path real = fs::canonical(normal, ec);
  return ec ? normal : real.string();
}

}  // namespace

// Holds control_mutex_ for the whole addition, so that no other add or delete comes between the
// overlap check and the new entry.
bool WatchFolderImporter::AddWatchFolder(const std::string& path) {
  std::lock_guard control(control_mutex_);
  return AddWatchFolderLocked(path);
}

// The caller holds control_mutex_. The refusals all come before the first change to the folder
// records, so a refused path leaves them as they were.
bool WatchFolderImporter::AddWatchFolderLocked(const std::string& given) {
  try {
    std::string path;
    if (!MakeNormalAbsolutePath(given, path) || !IsValidDirectory(path)) {
      LU_LOG(ERROR, "ERROR: invalid directory! path: %s", given.c_str());
      return false;
    }
    // A folder given through a link is judged by where it leads as well.
    const std::string target = Resolved(path);
    // Both spellings are tested, so a link with a harmless name cannot bring in a filtered folder,
    // nor a filtered name an ordinary one.
    if (IsMediaFiltered(path) || IsMediaFiltered(target)) {
      LU_LOG(ERROR, "ERROR: cannot add watchfolder! filtered folder (system, hidden, cache, sample or trailer): %s",
             path.c_str());
      return false;
    }
    const Overlap overlap = FindOverlap(path, target);
    if (!overlap.owner.empty()) {
      LU_LOG(ERROR, "ERROR: cannot add watchfolder! inside watch folder %s: %s", overlap.owner.c_str(),
             path.c_str());
      return false;
    }
    if (!overlap.same.empty()) {
      LU_LOG(ERROR, "ERROR: watchfolder exists! path: %s", overlap.same.c_str());
      return false;
    }
    if (!watcher_) {
      LU_LOG(ERROR, "ERROR: cannot watch folder! path: %s", path.c_str());
      return false;
    }
    // FindOverlap skips records marked deleted, so the watcher may still hold a watch on this path
    // although no overlap was reported.
    if (watcher_->FindWatchId(path) != 0) {
      LU_LOG(ERROR, "ERROR: watchfolder already exists!");
      return false;
    }
    if (watcher_->AddWatchFolder(path, true) <= 0) {
      LU_LOG(ERROR, "ERROR: cannot watch folder! path: %s", path.c_str());
      return false;
    }
    // The folders inside go only once the new watch stands, so that a
    // refused watch loses nothing; their files are counted by the new folder.
    for (const auto& folder : overlap.nested) {
      LU_LOG(LOG, "[WatchFolderImporter] watch folder %s takes over %s", path.c_str(), folder.c_str());
      // control_mutex_ is already held, hence the Locked variant. The loop runs over names copied
      // into `overlap`, so erasing records does not disturb it.
      DelWatchFolderLocked(folder);
    }
    AddWatchFolderEntry(path, target);
    StartFirstScan(path);
    return true;
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "Error in WatchFolderImporter::AddWatchFolder: %s", e.what());
    return false;
  }
}

// Compares the path both as spelled and as resolved with the watched folders. With "/data/music"
// watched, "/data/music/rock" gets it as owner, "/data" gets it as nested, and a link leading to
// "/data/music" gets it as same.
WatchFolderImporter::Overlap WatchFolderImporter::FindOverlap(const std::string& path, const std::string& target) {
  Overlap overlap;
  std::lock_guard lock(folder_mutex_);
  for (const auto& [folder, record] : folders_) {
    if (record.status == WatchFolderStatus::kDeleted) continue;
    auto known = targets_.find(folder);
    // A folder without a stored target is compared by its own path.
    const std::string& folder_target = known == targets_.end() ? folder : known->second;
    // The order of the tests matters: a folder is filed under one relation at most, and equality
    // by either spelling wins over lying inside or around.
    if (folder == path || folder_target == target) {
      if (overlap.same.empty()) overlap.same = folder;
    } else if (IsBelow(folder, path) || IsBelow(folder_target, target)) {
      if (overlap.owner.empty()) overlap.owner = folder;
    } else if (IsBelow(path, folder) || IsBelow(target, folder_target)) {
      overlap.nested.push_back(folder);
    }
  }
  return overlap;
}

// The sink is told before folder_mutex_ is taken, so its calls do not run under that lock. Without
// a sink the folder is still recorded in memory.
void WatchFolderImporter::AddWatchFolderEntry(const std::string& path, const std::string& target) {
  WatchFolder record;
  record.id = 0;
  record.path = path;
  record.status = WatchFolderStatus::kWatching;
  record.scan_time = "0";
  record.update_time = "0";
  if (ImportInterface* sink = Sink()) {
    sink->AddWatchFolder(record);
    sink->SetWatchFolderStatus(path, WatchFolderStatus::kWatching);
  }
  std::lock_guard lock(folder_mutex_);
  folders_.emplace(path, record);
  targets_.emplace(path, target);
}

// Unlike AddWatchFolder, a folder already watched is not refused but replaced and scanned again;
// one inside another watch folder is still refused.
bool WatchFolderImporter::AddWatchFolderMerging(const std::string& given) {
  std::lock_guard control(control_mutex_);
  if (!watcher_) return false;
  try {
    std::string path;
    if (!MakeNormalAbsolutePath(given, path) || !IsValidDirectory(path)) return false;
    const std::string target = Resolved(path);
    if (IsMediaFiltered(path) || IsMediaFiltered(target)) return false;
    const Overlap overlap = FindOverlap(path, target);
    if (!overlap.owner.empty()) return false;
    for (const auto& folder : overlap.nested) DelWatchFolderLocked(folder);
    // This also removes the old watch; otherwise FindWatchId below would find it and the addition
    // would end there.
    if (!overlap.same.empty()) DelWatchFolderLocked(overlap.same);
    if (watcher_->FindWatchId(path) != 0) return false;
    if (watcher_->AddWatchFolder(path, true) <= 0) {
      LU_LOG(ERROR, "ERROR: cannot watch folder! path: %s", path.c_str());
      return false;
    }
    AddWatchFolderEntry(path, target);
    StartScanOnceLocked(path);
    Save();
    return true;
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "Error in WatchFolderImporter::AddWatchFolder: %s", e.what());
    return false;
  }
}

// Takes up the folders the sink has stored. One that cannot be watched is logged and skipped, and
// the rest are still tried.
void WatchFolderImporter::WatchStoredFolders() {
  std::lock_guard control(control_mutex_);
  ImportInterface* sink = Sink();
  if (sink == nullptr || !watcher_) return;
  std::vector<WatchFolder> stored;
  // The sink fills a local list, which AddWatchFolderEntry can't change when it hands the same
  // folders back to the sink below.
  sink->GetWatchFolders(stored);
  for (const auto& folder : stored) {
    std::string path;
    if (!MakeNormalAbsolutePath(folder.path, path) || watcher_->AddWatchFolder(path, true) <= 0) {
      LU_LOG(ERROR, "ERROR: cannot watch folder! path: %s", folder.path.c_str());
      continue;
    }
    AddWatchFolderEntry(path, Resolved(path));
  }
}

bool WatchFolderImporter::DelWatchFolder(const std::string& given) {
  std::string path;
  if (!MakeNormalAbsolutePath(given, path)) {
    LU_LOG(ERROR, "ERROR: invalid directory! path: %s", given.c_str());
    return false;
  }
  std::lock_guard control(control_mutex_);
  // Another spelling of a watched folder, through a link, names that folder.
  const Overlap overlap = FindOverlap(path, Resolved(path));
  // Without a match the path itself is used, which also reaches a record marked deleted. A folder
  // that was never watched thus still gives true.
  return DelWatchFolderLocked(overlap.same.empty() ? path : overlap.same);
}

// The caller holds control_mutex_ and passes the path exactly as folders_ has it as key; no
// normalizing happens here.
bool WatchFolderImporter::DelWatchFolderLocked(const std::string& path) {
  if (!watcher_) return false;
  try {
    // Without a watch only the removal from the watcher is skipped; the record goes all the same.
    int id = watcher_->FindWatchId(path);
    if (id > 0) watcher_->RemoveWatchFolder(id);
    RemoveWatchFolderEntry(path);
    if (ImportInterface* sink = Sink()) sink->Save();
    return true;
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "Error in WatchFolderImporter::DelWatchFolder: %s", e.what());
    return false;
  }
}

// Takes the two mutexes one after the other, never together, and calls the sink with neither held.
void WatchFolderImporter::RemoveWatchFolderEntry(const std::string& path) {
  {
    std::lock_guard lock(folder_mutex_);
    folders_.erase(path);
    targets_.erase(path);
  }
  {
    // Its files still waiting are no longer counted for it: a folder that
    // takes over counts them again.
    std::lock_guard lock(cache_mutex_);
    // The entries stay in the cache and lose only their folder. When "/data" takes over
    // "/data/music", a waiting file of the latter becomes uncounted and free to be counted for
    // "/data".
    for (auto& [file, entry] : import_cache_) {
      if (entry.watch_folder != path) continue;
      entry.watch_folder.clear();
      entry.counted = false;
    }
  }
  if (ImportInterface* sink = Sink()) sink->DeleteWatchFolder(path);
}

int WatchFolderImporter::GetWatchFolders(std::vector<WatchFolder>& out) {
  std::lock_guard lock(folder_mutex_);
  out.clear();
  // Records of every status are copied, those marked deleted too.
  for (const auto& [path, record] : folders_) out.push_back(record);
  return static_cast<int>(out.size());
}

// Looks up the normal spelling only and follows no links, unlike DelWatchFolder. `out` is
// unchanged when nothing is found.
bool WatchFolderImporter::FindWatchFolder(const std::string& path, WatchFolder& out) {
  std::lock_guard lock(folder_mutex_);
  auto it = folders_.find(Normal(path));
  if (it == folders_.end()) return false;
  out = it->second;
  return true;
}

// `change` runs with folder_mutex_ held, so it should be brief. The path must be the exact key; an
// unknown one gives false and `change` is not called.
bool WatchFolderImporter::UpdateRecord(const std::string& path, const std::function<void(WatchFolder&)>& change) {
  std::lock_guard lock(folder_mutex_);
  auto it = folders_.find(path);
  if (it == folders_.end()) return false;
  change(it->second);
  return true;
}

void WatchFolderImporter::SetStatus(const std::string& path, const char* status) {
  // The sink hears of the status even when folders_ has no such record.
  if (ImportInterface* sink = Sink()) sink->SetWatchFolderStatus(path, status);
  UpdateRecord(path, [status](WatchFolder& record) { record.status = status; });
}

std::string WatchFolderImporter::FindOwningWatchFolder(const std::string& path) {
  // Files arrive under the spelling their folder was given in.
  const std::string normal = Normal(path);
  std::lock_guard lock(folder_mutex_);
  for (const auto& [folder, record] : folders_) {
    // A watch folder does not own its own path: "/a/b" owns "/a/b/x.mp3", but asking for "/a/b"
    // itself finds only a folder above it.
    if (IsBelow(folder, normal)) return folder;
  }
  return "";
}

bool WatchFolderImporter::IsInsideWatchFolder(const std::string& path) {
  const std::string normal = Normal(path);
  // False for a watch folder's own path, since FindOverlap reports that as same, not as owner.
  return !FindOverlap(normal, Resolved(normal)).owner.empty();
}

bool WatchFolderImporter::ContainsWatchFolder(const std::string& path) {
  const std::string normal = Normal(path);
  return !FindOverlap(normal, Resolved(normal)).nested.empty();
}

bool WatchFolderImporter::SetTotalCount(const std::string& path, int count) {
  // The count is stored as given; GetImportProgress is what treats a negative one as 0.
  return UpdateRecord(path, [count](WatchFolder& record) { record.num_total = count; });
}

}  // namespace LURNA
