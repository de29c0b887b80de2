// The importer's reactions to the watcher's reports.
#include <filesystem>

#include "foundation/file_utils.h"
#include "foundation/log_escape.h"
#include "foundation/logger.h"
#include "watch/watch_folder_importer.h"
#include "media/media_file_types.h"

namespace LURNA {

void WatchFolderImporter::WatchCallback(int watchId, int action, std::string root, std::string name,
                                        void* context) {
  if (context == nullptr) return;
  auto* self = static_cast<WatchFolderImporter*>(context);
  try {
    // The last reports of a folder removed or gone meanwhile import nothing.
    if (action != WatchAction::kRootGone && !self->IsCurrentWatch(watchId, root)) return;
    const std::string path = name.empty() ? root : root + "/" + name;
    switch (action) {
      case WatchAction::kCreated:
      case WatchAction::kRenamedNew:
        self->HandleAdd(path);
        break;
      case WatchAction::kModified:
        // Written and closed: a file recorded before is read again when its
        // size or time changed (an appending writer that closes each time).
        if (IsMediaFile(path)) self->AddMediaFile(path);
        break;
      case WatchAction::kRootGone:
        self->HandleRootGone(watchId, root);
        break;
      case WatchAction::kDeleted:
      case WatchAction::kRenamedOld:
        self->HandleRemove(path);
        break;
      case WatchAction::kOverflow:
        self->RequestRescan(root);
        break;
      default:
        break;
    }
    // Set before the watcher that calls here was made.
    if (self->listener_ != nullptr) self->listener_(watchId, action, root, name, self->listener_context_);
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "Error in WatchFolderImporter::WatchCallback: %s", LogEscape(e.what()).c_str());
  }
}

bool WatchFolderImporter::IsCurrentWatch(int watch_id, const std::string& root) {
  std::lock_guard lock(folder_mutex_);
  auto it = folders_.find(root);
  return it != folders_.end() && it->second.watch_id == watch_id && it->second.phase != Phase::kDisconnected;
}

void WatchFolderImporter::HandleAdd(const std::string& path) {
  ImportInterface* sink = Sink();
  if (sink == nullptr) return;
  try {
    // A link to a directory is not followed (it may lead back up the tree);
    // a link to a file is cached as that file.
    std::error_code ec;
    if (std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::directory) {
      if (IsMediaFiltered(path, Entry::kFolder) || sink->HasDir(path)) return;
      sink->OnDirAdded(path);
      ScanWatchFolder(path);
    } else if (IsMediaFile(path)) {
      AddMediaFile(path);
    }
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "HandleAdd: %s", LogEscape(e.what()).c_str());
  }
}

void WatchFolderImporter::HandleRemove(const std::string& path) {
  ImportInterface* sink = Sink();
  if (sink == nullptr) return;
  // The entry is gone: only its name can tell what it was.
  if (IsMediaFile(path)) {
    sink->OnFileRemoved(path);
  } else {
    sink->OnDirRemoved(path);
  }
}

}  // namespace LURNA
