#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace LURNA::platform {

// Watches folder trees with inotify and reports, on one reader thread of its
// own, every entry created, deleted, written or renamed anywhere inside them.
//
// inotify watches single directories, so a tree is watched by one watch per
// directory: directories that appear (created or moved in) are watched at
// once and then listed, and what they already hold is reported as created,
// so that `mkdir -p a/b && cp f a/b/` is seen. A directory renamed inside the
// tree keeps its watches under its new path. When the kernel's event queue
// overflows, missing watches are added again and every root gets one
// kOverflow report, after which its owner should rescan it.
//
// At the kernel's limit of watches (fs.inotify.max_user_watches) a tree is
// watched in part: each directory that cannot be watched is remembered as
// missing, with what lies below it, and its owner may try it again
// (RetryMissing) once the limit allows. A root that is itself renamed,
// deleted or unmounted gets one kRootGone report and nothing more.
//
// Thread-safety: every method may be called from any thread, except that
// Stop() and the destructor must not be called from the handler. The handler
// runs on the reader thread only, never under the watcher's lock, and never
// after Stop() has returned.
class InotifyWatcher {
 public:
  // Action codes handed to the handler.
  static constexpr int kCreated = 1;     // created, or moved in from outside the tree
  static constexpr int kDeleted = 2;     // deleted, or moved out of the tree
  static constexpr int kModified = 3;    // closed after writing
  static constexpr int kRenamedOld = 4;  // renamed inside the tree: the old name
  static constexpr int kRenamedNew = 5;  // renamed inside the tree: the new name
  static constexpr int kOverflow = 6;    // events were lost; name is empty
  static constexpr int kWatchFailed = 7;  // a directory (name) could not be watched: watch limit
  static constexpr int kRootGone = 8;     // the root was renamed, deleted or unmounted; name is empty

  // root_id and root as AddRoot gave them; name relative to root, "/"-separated.
  using Handler = std::function<void(int root_id, int action, const std::string& root, const std::string& name)>;

  explicit InotifyWatcher(Handler handler);
  // Stops the reader thread and closes every watch.
  ~InotifyWatcher();
  InotifyWatcher(const InotifyWatcher&) = delete;
  InotifyWatcher& operator=(const InotifyWatcher&) = delete;

  // Opens the inotify instance and starts the reader thread; a failure is
  // returned (and nothing runs). Start after Stop is refused.
  [[nodiscard]] std::error_code Start();
  // Ends the reader thread; afterwards the handler is never called again.
  // REQUIRES: not called from the handler.
  void Stop();

  // Watches `root` (its whole tree when `recursive`); a root that is or
  // passes through a link is watched where it leads, and its reports still
  // name `root` as given. Returns a root id above 0, also when the kernel's
  // watch limit left directories unwatched (MissingCount), or a negated
  // errno: -ENOENT/-ENOTDIR for a missing folder, -EINVAL before Start() or
  // after Stop(), another for a folder that cannot be watched at all.
  [[nodiscard]] int AddRoot(const std::string& root, bool recursive);
  // Ends the root's reports and the watches no other root needs.
  void RemoveRoot(int root_id);

  // Whether the root's path still leads to the directory watched: false once
  // it went away, or when another directory took its place (a file system
  // mounted over it, or mounted again after it was unmounted).
  [[nodiscard]] bool IsRootCurrent(int root_id) const;

  // The directories of the root's tree left unwatched at the watch limit.
  [[nodiscard]] size_t MissingCount(int root_id) const;
  // Watches those directories and their trees as far as the limit allows;
  // appends each one watched now (as root as given + "/" + its relative
  // path) to `watched`. A directory gone meanwhile is forgotten.
  void RetryMissing(int root_id, std::vector<std::string>& watched);

  // The number of directories watched, for tests and diagnostics.
  [[nodiscard]] size_t WatchedDirectoryCount() const;
  // Makes the directory watches beyond `limit` fail as the kernel's limit
  // does (ENOSPC); below 0 lifts the limit.
  void SetWatchLimitForTest(int limit);
  // Called with each directory of a tree before it is watched, on the
  // thread setting the tree up and without the watcher's lock.
  void SetTreeHookForTest(std::function<void(const std::string&)> hook);

 private:
  struct Root {
    std::string path;  // as given, for the reports
    std::string key;   // where it leads (links resolved), for matching
    bool recursive = true;
    bool gone = false;    // renamed, deleted or unmounted: reported once, then silent
    uint64_t device = 0;  // the directory watched
    uint64_t inode = 0;
  };
  struct Report {
    int root_id;
    int action;
    std::string root;
    std::string name;
  };
  struct RawEvent;

  void ReadLoop();
  // Reads what is queued now; false when the descriptor failed.
  bool ReadBatch(std::vector<RawEvent>& events);
  void HandleBatch(std::vector<RawEvent>& events);
  void Deliver(std::vector<Report>& reports);

  // Watches `dir` and, for a recursive tree, every directory below it. With
  // `report_contents` every entry found in a directory watched is added to
  // `reports` as created. Returns 0; ENOSPC when the watch limit left
  // directories unwatched (remembered as missing); another errno when `dir`
  // itself cannot be watched.
  int WatchTree(const std::string& dir, bool report_contents, std::vector<Report>* reports);
  // One directory: 0, or an errno.
  int WatchOne(const std::string& dir);
  // Reports kRootGone once for each root whose key is `dir`.
  void ReportRootGone(const std::string& dir, std::vector<Report>& reports);
  // Ends the watches of `dir` and below; with `keep_covered`, those that a
  // root still holds stay.
  void UnwatchTree(const std::string& dir, bool keep_covered);
  // Appends `action` for `path` to every root that holds it.
  void ReportPath(int action, const std::string& path, std::vector<Report>& reports);
  [[nodiscard]] bool IsCoveredLocked(const std::string& dir) const;
  [[nodiscard]] bool WantsRecursionLocked(const std::string& dir) const;

  // Constant after construction.
  Handler handler_;

  // Owned by Start()/Stop(); the descriptors stay open until the destructor.
  int inotify_fd_ = -1;
  int wake_fd_ = -1;
  std::thread reader_;
  std::atomic<bool> stopped_{false};
  std::atomic<bool> started_{false};

  // The watch table.
  mutable std::mutex mutex_;
  std::map<int, std::string> dir_by_wd_;  // guarded by mutex_
  std::map<std::string, int> wd_by_dir_;  // guarded by mutex_
  std::map<int, Root> roots_;             // guarded by mutex_
  std::set<std::string> missing_;         // unwatched at the limit; guarded by mutex_
  int next_root_id_ = 1;                  // guarded by mutex_
  int watch_limit_ = -1;                  // guarded by mutex_
  std::function<void(const std::string&)> tree_hook_;  // guarded by mutex_
};

}  // namespace LURNA::platform
