#pragma once

#include <string>
#include <vector>

#include "media/watch_folder.h"

namespace LURNA {

// The sink through which the watch-folder importer hands over what it finds
// and keeps its list of watch folders.
//
// The importer calls a sink from several threads at once (the watcher, the
// scanners, command threads, the login thread), so every implementation is
// thread-safe. The importer never owns its sink. Paths are passed exactly as
// the importer holds them and compared exactly.
class ImportInterface {
 public:
  virtual ~ImportInterface() = default;

  // Reads the stored state; called at importer start, before the folders.
  virtual void Load() = 0;
  // Writes the stored state; after a removal, after each scan, at shutdown.
  virtual void Save() = 0;

  // A cached file has settled.
  virtual void OnFileAdded(const std::string& path) = 0;
  // A new directory before its scan, and every directory a scan walked.
  virtual void OnDirAdded(const std::string& path) = 0;
  // A media file (judged by its name) was deleted or moved away.
  virtual void OnFileRemoved(const std::string& path) = 0;
  // Any other entry was deleted or moved away.
  virtual void OnDirRemoved(const std::string& path) = 0;

  [[nodiscard]] virtual bool HasFile(const std::string& path) = 0;
  // True: the directory is known and is not scanned again.
  [[nodiscard]] virtual bool HasDir(const std::string& path) = 0;

  virtual void GetWatchFolders(std::vector<WatchFolder>& out) = 0;
  virtual void AddWatchFolder(const WatchFolder& folder) = 0;
  virtual void DeleteWatchFolder(const std::string& path) = 0;
  virtual bool GetWatchFolder(const std::string& path, WatchFolder& out) = 0;
  virtual bool SetWatchFolderStatus(const std::string& path, const std::string& status) = 0;
  // scanTime: decimal seconds since 1970.
  virtual bool SetWatchFolderScanTime(const std::string& path, const std::string& scanTime) = 0;
  virtual bool AddImportedCount(const std::string& path, int count) = 0;
};

}  // namespace LURNA
