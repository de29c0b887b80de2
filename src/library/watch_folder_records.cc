// The importer's folder records: adding, removing and finding watch folders.
#include <algorithm>
#include <filesystem>

#include "foundation/file_utils.h"
#include "foundation/logger.h"
#include "library/watch_folder_importer.h"

namespace fs = std::filesystem;

namespace LURNA {
namespace {

// Lexically normal, without a trailing separator: "/a/b/" and "/a/./b" are "/a/b".
std::string NormalPath(const std::string& path) {
  std::string normal = fs::path(path).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

}  // namespace

bool WatchFolderImporter::AddWatchFolder(const std::string& path) {
  std::lock_guard control(control_mutex_);
  return AddWatchFolderLocked(path);
}

bool WatchFolderImporter::AddWatchFolderLocked(const std::string& path) {
  try {
    if (!IsValidDirectory(path)) {
      LU_LOG(ERROR, "ERROR: invalid directory! path: %s", path.c_str());
      return false;
    }
    if (IsMediaFiltered(path) || IsInsideWatchFolder(path)) {
      LU_LOG(ERROR, "ERROR: cannot add watchfolder! already added!");
      return false;
    }
    {
      const std::string normal = NormalPath(path);
      std::lock_guard lock(folder_mutex_);
      for (const auto& [key, record] : folders_) {
        if (key == path || NormalPath(key) == normal) {
          LU_LOG(ERROR, "ERROR: watchfolder exists!");
          return false;
        }
      }
    }
    if (!watcher_) {
      LU_LOG(ERROR, "ERROR: cannot watch folder! path: %s", path.c_str());
      return false;
    }
    if (watcher_->FindWatchId(path) != 0) {
      LU_LOG(ERROR, "ERROR: watchfolder already exists!");
      return false;
    }
    if (watcher_->AddWatchFolder(path, true) <= 0) {
      LU_LOG(ERROR, "ERROR: cannot watch folder! path: %s", path.c_str());
      return false;
    }
    AddWatchFolderEntry(path);
    StartFirstScan(path);
    return true;
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "Error in WatchFolderImporter::AddWatchFolder: %s", e.what());
    return false;
  }
}

void WatchFolderImporter::AddWatchFolderEntry(const std::string& path) {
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
}

bool WatchFolderImporter::AddWatchFolderMerging(const std::string& path) {
  std::lock_guard control(control_mutex_);
  if (!watcher_) return false;
  try {
    if (!IsValidDirectory(path) || IsMediaFiltered(path) || IsInsideWatchFolder(path)) return false;
    // Nested by whole path components: "/a/b" does not hold "/a/bc".
    const std::string normal = NormalPath(path);
    std::vector<std::string> nested;
    {
      std::lock_guard lock(folder_mutex_);
      for (const auto& [folder, record] : folders_) {
        const std::string key = NormalPath(folder);
        if (record.status != WatchFolderStatus::kDeleted && key.size() > normal.size() &&
            key.compare(0, normal.size(), normal) == 0 && (key[normal.size()] == '/' || normal == "/")) {
          nested.push_back(folder);
        }
      }
    }
    for (const auto& folder : nested) DelWatchFolderLocked(folder);
    if (watcher_->FindWatchId(path) != 0) return false;
    if (watcher_->AddWatchFolder(path, true) <= 0) {
      LU_LOG(ERROR, "ERROR: cannot watch folder! path: %s", path.c_str());
      return false;
    }
    AddWatchFolderEntry(path);
    StartScanOnceLocked(path);
    Save();
    return true;
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "Error in WatchFolderImporter::AddWatchFolder: %s", e.what());
    return false;
  }
}

void WatchFolderImporter::WatchStoredFolders() {
  std::lock_guard control(control_mutex_);
  ImportInterface* sink = Sink();
  if (sink == nullptr || !watcher_) return;
  std::vector<WatchFolder> stored;
  sink->GetWatchFolders(stored);
  for (const auto& folder : stored) {
    if (watcher_->AddWatchFolder(folder.path, true) <= 0) {
      LU_LOG(ERROR, "ERROR: cannot watch folder! path: %s", folder.path.c_str());
      continue;
    }
    AddWatchFolderEntry(folder.path);
  }
}

bool WatchFolderImporter::DelWatchFolder(const std::string& path) {
  std::lock_guard control(control_mutex_);
  return DelWatchFolderLocked(path);
}

bool WatchFolderImporter::DelWatchFolderLocked(const std::string& path) {
  if (!watcher_) return false;
  try {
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

void WatchFolderImporter::RemoveWatchFolderEntry(const std::string& path) {
  {
    std::lock_guard lock(folder_mutex_);
    folders_.erase(path);
  }
  if (ImportInterface* sink = Sink()) sink->DeleteWatchFolder(path);
}

int WatchFolderImporter::GetWatchFolders(std::vector<WatchFolder>& out) {
  std::lock_guard lock(folder_mutex_);
  out.clear();
  for (const auto& [path, record] : folders_) out.push_back(record);
  return static_cast<int>(out.size());
}

bool WatchFolderImporter::FindWatchFolder(const std::string& path, WatchFolder& out) {
  std::lock_guard lock(folder_mutex_);
  auto it = folders_.find(path);
  if (it == folders_.end()) return false;
  out = it->second;
  return true;
}

bool WatchFolderImporter::UpdateRecord(const std::string& path, const std::function<void(WatchFolder&)>& change) {
  std::lock_guard lock(folder_mutex_);
  auto it = folders_.find(path);
  if (it == folders_.end()) return false;
  change(it->second);
  return true;
}

void WatchFolderImporter::SetStatus(const std::string& path, const char* status) {
  if (ImportInterface* sink = Sink()) sink->SetWatchFolderStatus(path, status);
  UpdateRecord(path, [status](WatchFolder& record) { record.status = status; });
}

std::string WatchFolderImporter::FindOwningWatchFolder(const std::string& path) {
  const std::string normal = NormalPath(path);
  std::lock_guard lock(folder_mutex_);
  for (const auto& [folder, record] : folders_) {
    const std::string key = NormalPath(folder);
    if (normal.size() > key.size() && normal.compare(0, key.size(), key) == 0 &&
        (normal[key.size()] == '/' || key == "/")) {
      return folder;
    }
  }
  return "";
}

bool WatchFolderImporter::IsInsideWatchFolder(const std::string& path) {
  std::vector<std::string> folders;
  {
    std::lock_guard lock(folder_mutex_);
    for (const auto& [folder, record] : folders_) {
      if (record.status != WatchFolderStatus::kDeleted) folders.push_back(NormalPath(folder));
    }
  }
  const std::string normal = NormalPath(path);
  return std::any_of(folders.begin(), folders.end(),
                     [&normal](const std::string& folder) { return IsSubPath(normal, folder); });
}

bool WatchFolderImporter::ContainsWatchFolder(const std::string& path) {
  std::vector<std::string> folders;
  {
    std::lock_guard lock(folder_mutex_);
    for (const auto& [folder, record] : folders_) {
      if (record.status != WatchFolderStatus::kDeleted) folders.push_back(NormalPath(folder));
    }
  }
  const std::string normal = NormalPath(path);
  return std::any_of(folders.begin(), folders.end(),
                     [&normal](const std::string& folder) { return IsParentPath(normal, folder); });
}

bool WatchFolderImporter::SetTotalCount(const std::string& path, int count) {
  return UpdateRecord(path, [count](WatchFolder& record) { record.num_total = count; });
}

}  // namespace LURNA
