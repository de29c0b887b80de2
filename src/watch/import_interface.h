#pragma once

#include <string>
#include <vector>

#include "media/watch_folder.h"

namespace LURNA {

// How handing one settled file to a sink ended.
enum class ImportOutcome {
  kRecorded,  // recorded now, for the first time
  kUpdated,   // recorded before; the file had changed and its record was read again
  kKnown,     // recorded before and unchanged: nothing was done
  kRetry,     // not recorded now (a full disk, a failed write, a file that could not be read)
  kNever,     // can never be recorded (nothing the sink keeps)
};

// "recorded", "updated", "known", "retry", "never".
[[nodiscard]] inline const char* ImportOutcomeName(ImportOutcome outcome) {
  switch (outcome) {
    case ImportOutcome::kRecorded:
      return "recorded";
    case ImportOutcome::kUpdated:
      return "updated";
    case ImportOutcome::kKnown:
      return "known";
    case ImportOutcome::kRetry:
      return "retry";
    case ImportOutcome::kNever:
      return "never";
  }
  return "?";
}

// The sink through which the watch-folder importer hands over what it finds
// and keeps its list of watch folders.
//
// The importer calls a sink from several threads at once (the watcher, the
// scanners, command threads, the login thread), so every implementation is
// thread-safe. The importer never owns its sink and holds none of its own
// locks during a sink call. Paths are passed exactly as the importer holds
// them and compared exactly.
class ImportInterface {
 public:
  virtual ~ImportInterface() = default;

  // Reads the stored state; called at importer start, before the folders.
  virtual void Load() = 0;
  // Writes the stored state; after a removal, after each scan, at shutdown.
  virtual void Save() = 0;

  // A cached file has settled: records it, or finds it recorded (reading it
  // again when its size or modification time changed), and says how that
  // ended. A file is left in the importer's cache until an outcome other
  // than kRetry.
  virtual ImportOutcome OnFileAdded(const std::string& path) = 0;
  // Several settled files at once: `outcomes` becomes one outcome per path,
  // in order. A sink may record them together, so the outcomes are known only
  // once all are handed over. The default hands them over one by one.
  virtual void OnFilesAdded(const std::vector<std::string>& paths, std::vector<ImportOutcome>& outcomes) {
    outcomes.clear();
    outcomes.reserve(paths.size());
    for (const std::string& path : paths) outcomes.push_back(OnFileAdded(path));
  }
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
  // Stores a folder unless one is stored at its path: true once it is
  // stored, false (logged) when it could not be written.
  virtual bool AddWatchFolder(const WatchFolder& folder) = 0;
  // True once no folder is stored at `path` any more (none was, or its
  // record went); false (logged) when that could not be written.
  virtual bool DeleteWatchFolder(const std::string& path) = 0;
  virtual bool GetWatchFolder(const std::string& path, WatchFolder& out) = 0;
  virtual bool SetWatchFolderStatus(const std::string& path, const std::string& status) = 0;
  // scanTime: decimal seconds since 1970.
  virtual bool SetWatchFolderScanTime(const std::string& path, const std::string& scanTime) = 0;
  virtual bool AddImportedCount(const std::string& path, int count) = 0;
  // The folder's counters once none of its files waits any more: the files
  // its last scan found (num_total), those recorded (num_imported) and those
  // that can never be recorded (num_unknown). Read back by GetWatchFolders.
  virtual bool SetWatchFolderCounts(const std::string& path, int total, int imported, int unknown) = 0;
};

}  // namespace LURNA
