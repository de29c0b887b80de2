#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "watch/import_interface.h"

namespace LURNA {

// The import sink used when the importer is started without one: it logs
// file and directory events at DEBUG and keeps the watch-folder records in
// the state file cache/watchfolder/lums_watch_profileid.json of the
// application profile "LuSync":
//   {"data": [{"id", "path", "status", "scan_time", "num_imported", "num_total"}, ...]}
// "DELETED" records are saved and dropped at the next Load. It records no
// file: a file handed over counts as recorded the first time in a run and
// as known after that.
//
// Thread-safety: every operation may be called from any thread; the list
// and the state file's path are guarded by mutex_. Nothing is logged or
// written under it except the state file itself.
class ImportDummy : public ImportInterface {
 public:
  ImportDummy() = default;
  ~ImportDummy() override = default;
  ImportDummy(const ImportDummy&) = delete;
  ImportDummy& operator=(const ImportDummy&) = delete;

  // The process-wide default sink, built on first use, never destroyed.
  static ImportDummy& Default();

  void Load() override;
  void Save() override;
  ImportOutcome OnFileAdded(const std::string& path) override;
  void OnDirAdded(const std::string& path) override;
  void OnFileRemoved(const std::string& path) override;
  void OnDirRemoved(const std::string& path) override;
  [[nodiscard]] bool HasFile(const std::string& path) override;
  [[nodiscard]] bool HasDir(const std::string& path) override;
  void GetWatchFolders(std::vector<WatchFolder>& out) override;
  // Appends a copy unless a record of the same path is there.
  bool AddWatchFolder(const WatchFolder& folder) override;
  // Marks every record of the path "DELETED" with both counts 0.
  bool DeleteWatchFolder(const std::string& path) override;
  bool GetWatchFolder(const std::string& path, WatchFolder& out) override;
  bool SetWatchFolderStatus(const std::string& path, const std::string& status) override;
  bool SetWatchFolderScanTime(const std::string& path, const std::string& scanTime) override;
  // num_imported becomes count, num_total grows by count.
  bool AddImportedCount(const std::string& path, int count) override;
  bool SetWatchFolderCounts(const std::string& path, int total, int imported, int unknown) override;

  // The state file's path; "" before Load.
  [[nodiscard]] std::string StateFilePath() const;

 private:
  // The first record of `path`, or null. REQUIRES: mutex_ held.
  WatchFolder* FindLocked(const std::string& path);

  mutable std::mutex mutex_;
  std::string state_file_;            // guarded by mutex_
  std::vector<WatchFolder> folders_;  // guarded by mutex_
  std::set<std::string> handed_over_;  // guarded by mutex_
};

}  // namespace LURNA
