#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace LURNA {

namespace platform {
class RegularFile;
}  // namespace platform

// The listener of a watcher: root as registered, name relative to it.
using WatchFolderCallback = void (*)(int watchId, int action, std::string root, std::string name, void* context);

// Action codes a watcher reports.
struct WatchAction {
  static constexpr int kCreated = 1;     // created, or moved in from outside the tree
  static constexpr int kDeleted = 2;     // deleted, or moved out of the tree
  static constexpr int kModified = 3;    // written
  static constexpr int kRenamedOld = 4;  // renamed inside the tree: the old name (a 5 follows)
  static constexpr int kRenamedNew = 5;  // renamed inside the tree: the new name
  static constexpr int kOverflow = 6;    // reports were lost: rescan the root (name is empty)
  // The root itself was renamed, deleted or unmounted: nothing more is
  // reported for it (name is empty); its owner removes the watch.
  static constexpr int kRootGone = 8;
};

// Tells its listener about entries that appear, disappear or change their
// names anywhere inside watched folder trees, and whether a file is free of
// writers.
//
// Thread-safety: every operation may be called from any thread; the watch
// table has its own lock. The listener is called on the watcher's own
// thread, never after Stop() has returned. REQUIRES: Stop() and destruction
// are not called from the listener.
class IWatchFolder {
 public:
  virtual ~IWatchFolder() = default;

  // Starts reporting to `callback` with `context`; false (logged) when the
  // operating system refuses. True at once when already started.
  virtual bool Init(WatchFolderCallback callback, void* context) = 0;
  // Ends every report; returns 0.
  virtual int Stop() = 0;
  // Watches `path` (its whole tree when `recursive`); the existing id when
  // the exact path is watched already. A watch id above 0, or 0 or below
  // (logged) when the folder cannot be watched.
  [[nodiscard]] virtual int AddWatchFolder(const std::string& path, bool recursive) = 0;
  virtual void RemoveWatchFolder(int watchId) = 0;
  // The lowest id whose path is exactly `path`; 0 when none.
  [[nodiscard]] virtual int FindWatchId(const std::string& path) = 0;
  // "" for an unknown id.
  [[nodiscard]] virtual std::string GetWatchPath(int watchId) = 0;
  virtual int GetWatches(std::map<int, std::string>& out) = 0;
  // Whether the watch's path still leads to the directory it watches: false
  // once that went away or another directory took its place (a file system
  // mounted over it).
  [[nodiscard]] virtual bool IsWatchCurrent(int watchId) = 0;
  // Directories of the watch's tree left unwatched because the system's
  // limit of watches was reached (each with what lies below it).
  [[nodiscard]] virtual size_t MissingWatches(int watchId) = 0;
  // Tries to watch those directories again; the ones watched now (under the
  // path the watch was added with) are appended to `watched`, for their owner
  // to scan: changes made in them while unwatched were never reported.
  virtual void RetryMissingWatches(int watchId, std::vector<std::string>& watched) = 0;
  // True when no other writer holds the file, opened by the caller (its
  // path `path`): it may be read whole now. Where writers cannot be seen, a
  // file must look the same at two looks; `remember` false makes this look
  // not count as the first.
  [[nodiscard]] virtual bool IsFileReadable(const platform::RegularFile& file, const std::string& path,
                                            bool remember = true) = 0;
  virtual bool GetExcludedPaths(std::set<std::string>& out) = 0;
};

}  // namespace LURNA
