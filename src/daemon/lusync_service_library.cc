// The library commands: what was described to the cloud, and single files.
#include <vector>

#include "cloud/cloud_manager.h"
#include "daemon/lusync_service.h"
#include "foundation/file_utils.h"
#include "foundation/normal_path.h"
#include "library/library_manager.h"
#include "library/recent_synced_item.h"
#include "media/media_file.h"
#include "watch/watch_folder_importer.h"

namespace LURNA {
namespace {

constexpr char kSuccess[] = "success";

// "start" and "limit" of the list commands; 0 when absent.
void Window(const ServiceRequest& request, unsigned& start, unsigned& limit) {
  start = 0;
  limit = 0;
  request.params.GetUInt("start", start);
  request.params.GetUInt("limit", limit);
}

}  // namespace

int LuSyncService::GetRecentSyncedFiles(const ServiceRequest& request, ServiceResponse& response) {
  if (!RequireLogin(response)) return 0;
  unsigned start = 0;
  unsigned limit = 0;
  Window(request, start, limit);
  std::vector<MediaFile> files;
  if (!LibraryManager::GetInstance().GetSyncedFiles(files, start, limit)) {
    response.SetError("error get recent synced files!");
    return 0;
  }
  JsonArray list;
  for (const MediaFile& file : files) {
    JsonObject entry;
    entry.SetInt("id", file.id);
    entry.SetString("filepath", file.filepath);
    entry.SetBool("synced", file.synced);
    entry.SetString("synced_time", file.synced_time);
    list.Add(entry);
  }
  response.SetStatus(kSuccess);
  response.SetData(list);
  return 0;
}

int LuSyncService::GetRecentSynced(const ServiceRequest& request, ServiceResponse& response) {
  if (!RequireLogin(response)) return 0;
  unsigned start = 0;
  unsigned limit = 0;
  Window(request, start, limit);
  std::vector<RecentSyncedItem> items;
  LibraryManager::GetInstance().GetRecentSynced(items, start, limit);
  JsonArray list;
  for (const RecentSyncedItem& item : items) list.Add(item.ToJson());
  response.SetStatus(kSuccess);
  response.SetData(list);
  return 0;
}

int LuSyncService::AddMediaFile(const ServiceRequest& request, ServiceResponse& response) {
  if (!RequireLogin(response)) return 0;
  std::string given;
  std::string path;
  if (!request.params.GetString("path", given)) {
    response.SetError("invalid path!");
    return 0;
  }
  // One spelling per file: "/a/./x" and "/a/b/../x" are recorded as "/a/x".
  if (!MakeNormalAbsolutePath(given, path)) {
    response.SetError("Invalid path!");
    return 0;
  }
  if (!Exists(path)) {
    response.SetError("invalid path!");
    return 0;
  }
  // A file of a watch folder reached through a link is the row the watch
  // folder's spelling names, not a second one.
  path = WatchFolderImporter::GetInstance().WatchSpelling(path);
  const int id = LibraryManager::GetInstance().AddMediaFile(path, true);
  // A known path, a file that is no video or a failure: an empty answer.
  if (id <= 0) return 0;
  JsonObject media;
  if (CloudManager::GetInstance().GetMediaJson(id, media) == 0) {
    response.SetData(media);
  } else {
    response.SetData(static_cast<int64_t>(id));
  }
  response.SetStatus(kSuccess);
  return 0;
}

}  // namespace LURNA
