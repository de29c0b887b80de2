// The watch-folder commands.
#include <vector>

#include "daemon/lusync_service.h"
#include "foundation/file_utils.h"
#include "foundation/normal_path.h"
#include "foundation/log_escape.h"
#include "foundation/logger.h"
#include "library/library_manager.h"
#include "watch/watch_folder_importer.h"
#include "media/watch_folder.h"

namespace LURNA {
namespace {

constexpr char kSuccess[] = "success";
constexpr char kInvalidPath[] = "Invalid path!";

// Without a library nothing found could be recorded: every file would be
// fingerprinted and dropped.
bool RequireLibrary(ServiceResponse& response) {
  // On failure the error is already set in the response, so a caller just returns 0.
  if (LibraryManager::GetInstance().IsDatabaseOpen()) return true;
  response.SetError("Library not available!");
  return false;
}

}  // namespace

int LuSyncService::AddWatchFolder(const ServiceRequest& request, ServiceResponse& response) {
  // The login is checked first and stops the chain, so the response carries one error text, the
  // login's when both conditions fail.
  if (!RequireLogin(response) || !RequireLibrary(response)) return 0;
  std::string given;
  std::string path;
  if (!request.params.GetString("path", given)) {
    response.SetError("Missing 'path' parameter!");
    return 0;
  }
  // The order matters: the first call fills path, which the directory check then reads. The
  // importer gets the normalised spelling, never the client's own.
  if (!MakeNormalAbsolutePath(given, path) || !IsValidDirectory(path)) {
    response.SetError(kInvalidPath);
    return 0;
  }
  // A refused folder (already watched, inside a watched one, filtered)
  // answers a bare error, without a text.
  response.SetStatus(WatchFolderImporter::GetInstance().AddWatchFolder(path) ? kSuccess : "error");
  return 0;
}

int LuSyncService::ScanWatchFolder(const ServiceRequest& request, ServiceResponse& response) {
  if (!RequireLogin(response) || !RequireLibrary(response)) return 0;
  std::string given;
  std::string path;
  // A missing path is reported through the return code here, without an error text in the
  // response, unlike in AddWatchFolder.
  if (!request.params.GetString("path", given)) return kParameterMissing;
  if (!MakeNormalAbsolutePath(given, path) || !IsValidDirectory(path)) {
    response.SetError(kInvalidPath);
    return 0;
  }
  // A folder being scanned, or waiting for its turn, starts nothing more.
  (void)WatchFolderImporter::GetInstance().StartScanOnce(path);
  // Answers success whether or not this request started a scan, and so doesn't tell the client
  // that one has begun or finished.
  response.SetStatus(kSuccess);
  return 0;
}

int LuSyncService::GetWatchFolderList(const ServiceRequest&, ServiceResponse& response) {
  if (!RequireLogin(response)) return 0;
  std::vector<WatchFolder> folders;
  WatchFolderImporter::GetInstance().GetWatchFolders(folders);
  JsonArray list;
  for (const WatchFolder& folder : folders) {
    // The importer's list can include folders marked as deleted; clients must not see those. With
    // none left the answer is an empty array, still a success.
    if (folder.status != WatchFolderStatus::kDeleted) list.Add(folder.ToJson());
  }
  response.SetStatus(kSuccess);
  response.SetData(list);
  return 0;
}

// Neither the library nor an existing directory is required, so a watch folder that has since
// vanished from the disk can still be removed. The path is normalised as in AddWatchFolder, so
// that both commands name a folder by the same spelling.
int LuSyncService::RemoveWatchFolder(const ServiceRequest& request, ServiceResponse& response) {
  if (!RequireLogin(response)) return 0;
  std::string given;
  std::string path;
  if (!request.params.GetString("path", given) || given.empty()) return kParameterMissing;
  if (!MakeNormalAbsolutePath(given, path)) {
    response.SetError(kInvalidPath);
    return 0;
  }
  if (!WatchFolderImporter::GetInstance().DelWatchFolder(path)) {
    response.SetError("Cannot remove watch folder!");
    return 0;
  }
  LU_LOG(LOG, " ... Watchfolder %s is removed!", LogEscape(path).c_str());
  response.SetStatus(kSuccess);
  return 0;
}

// Needs no login, unlike the other watch-folder commands: the import progress can be read while
// logged out.
int LuSyncService::GetWatchFolderStatus(const ServiceRequest&, ServiceResponse& response) {
  response.SetStatus(kSuccess);
  response.SetData(WatchFolderImporter::GetInstance().GetImportProgress());
  return 0;
}

}  // namespace LURNA
