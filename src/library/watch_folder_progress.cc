// The importer's progress and status objects.
#include <algorithm>
#include <cstdint>

#include "foundation/json_array.h"
#include "foundation/logger.h"
#include "library/watch_folder_importer.h"

namespace LURNA {

JsonObject WatchFolderImporter::GetImportProgress() {
  uint64_t total = 0;
  uint64_t processed = 0;
  {
    std::lock_guard lock(folder_mutex_);
    for (const auto& [path, record] : folders_) {
      // A negative num_total counts as 0, which also keeps the upper bound of the clamp below from
      // falling under its lower bound.
      const int folder_total = std::max(record.num_total, 0);
      total += static_cast<uint64_t>(folder_total);
      // An imported count outside its folder's range is cut to it, so the sum never passes the
      // total: 7 imported of 5 adds 5, and -1 of 5 adds 0.
      processed += static_cast<uint64_t>(std::clamp(record.num_imported, 0, folder_total));
    }
  }
  JsonObject progress;
  progress.SetUInt("total_media_files", static_cast<unsigned>(total));
  JsonObject processed_object;
  processed_object.SetUInt("total", static_cast<unsigned>(processed));
  progress.Set("processed_media_files", processed_object);
  return progress;
}

bool WatchFolderImporter::GetStatus(JsonObject& out) {
  try {
    std::vector<WatchFolder> folders;
    // Works on copies, so folder_mutex_ is free again before the JSON is built.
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
    // Set only once the list is complete; an exception while it is built leaves "Folders" in `out`
    // as it was.
    out.Set("Folders", list);
    return true;
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "[%s] Error: %s", "LURNA::WatchFolderImporter::GetStatus", e.what());
    return false;
  }
}

}  // namespace LURNA
