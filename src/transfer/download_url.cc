// Downloads of an address into a folder through the process-wide manager.
#include "foundation/app_folders.h"
#include "foundation/file_utils.h"
#include "foundation/log_escape.h"
#include "foundation/logger.h"
#include "foundation/secret_mask.h"
#include "media/url_helpers.h"
#include "transfer/download_manager.h"

namespace LURNA {

// Works out the local path for an address and, when addTask is set and no file is there yet,
// queues the download. A returned path does not prove that the file exists: without addTask it is
// not checked, and a queued download may still be running. An empty string means that AddTask
// refused.
std::string DownloadUrlToFolder(const std::string& folder, const std::string& url, bool addTask) {
  DownloadTask task;
  task.iUrl = url;
  task.iFileName = MakeCacheFileNameFromUrl(url);
  task.iDirectory = folder;
  task.iReuseCached = true;
  const std::string local = folder + "/" + task.iFileName;
  if (addTask && !Exists(local)) {
    // iTargetPath is not set in this function, so it may be read only after AddTask.
    if (DownloadManager::Instance().AddTask(task) > 0) return task.iTargetPath;
    LU_LOG(ERROR, "Cannot add task to download manager! task.iUrl: %s", LogEscape(MaskSecrets(url)).c_str());
    return "";
  }
  return local;
}

std::string DownloadUrlToCacheFolder(const std::string& name, const std::string& subFolder, const std::string& url,
                                     bool addTask) {
  return DownloadUrlToFolder(GetCacheSubFolder(subFolder, name, ""), url, addTask);
}

}  // namespace LURNA
