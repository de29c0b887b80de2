#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "foundation/json_object.h"
#include "foundation/thread_group.h"
#include "library/import_interface.h"
#include "library/watch_folder_watcher.h"
#include "media/watch_folder.h"

namespace LURNA {

// The process-wide manager of the user's watch folders: one WatchFolder
// record per folder, one recursive watch per folder, a first scan of every
// added folder, a daily rescan, and the import cache, where a file waits
// until it exists, is not empty and no other process writes to it, before
// the cache processor hands it to the sink's OnFileAdded.
//
// Workers: the cache processor and the rescanner (each acting at most every
// 5 s of the clock), at most kMaxRequestedScans scan-once workers taking the
// requested scans in order, one tracked thread per first scan; the
// watcher's thread calls WatchCallback.
//
// Paths: every folder path given here must be absolute and is made
// lexically normal first ("/a/./b/" is "/a/b"); a folder given through a
// link is watched where it leads and reported under the path given. Only
// regular files are ever cached or read (a link to one counts as that
// file); links to directories inside a folder are not followed.
//
// Thread-safety: every public operation may be called from any thread.
// Locks:
//   control_mutex_  serialises Init, Shutdown, AddWatchFolder,
//                   DelWatchFolder and StartScanOnce (the watcher, the
//                   worker groups, the sink pointer's changes); held over
//                   their watcher and sink calls (a new folder's whole-tree
//                   watch, its record), so a logout waits for an add in
//                   progress; no walk or cache pass takes it;
//   cache_mutex_    the import cache;
//   folder_mutex_   the folder map and its records;
//   scans_mutex_    the count of running first scans, the rescans asked
//                   for, the requested scans and the paths being scanned.
// The last three are never held across a sink or watcher call. Lock order
// where two are held: control_mutex_ before scans_mutex_; folder_mutex_ and
// cache_mutex_ are never held together.
// Ownership: the sink is borrowed and must outlive every start; the
// watcher is owned between Init and Shutdown.
class WatchFolderImporter {
 public:
  // Seconds since 1970; injected by tests.
  using Clock = std::function<int64_t()>;

  static constexpr int kPassSeconds = 5;         // cache processor and rescanner
  static constexpr int64_t kRescanAge = 86400;   // a folder older than this is rescanned
  static constexpr int kMaxRequestedScans = 2;   // requested scans running at once

  // The importer the daemon uses, built on first use and never destroyed.
  static WatchFolderImporter& GetInstance();

  // A further importer, for tests; `clock` null means the system's clock.
  explicit WatchFolderImporter(Clock clock = nullptr);
  // Shuts down and waits for every first scan.
  ~WatchFolderImporter();
  WatchFolderImporter(const WatchFolderImporter&) = delete;
  WatchFolderImporter& operator=(const WatchFolderImporter&) = delete;

  // Starts watching: the sink (null keeps the previous one, or the default
  // ImportDummy), a new watcher, the folders stored in the sink, one cache
  // processor and one rescanner. False (logged) when the watcher cannot be
  // started. True at once when already started.
  bool Init(ImportInterface* sink, WatchFolderCallback listener, void* listenerContext);
  // Stops every worker and the watcher and waits (bounded) for first scans;
  // the folder map, the import cache and the sink stay.
  void Shutdown();
  [[nodiscard]] bool IsInitialized() const { return initialised_.load(); }

  // Refusals, first failing test wins, each logged at ERROR with its
  // reason: not an absolute path to a directory; a filtered folder (also
  // where a link leads); inside a watch folder; a record of this folder
  // (in any spelling, or through a link); watched already; the watch cannot
  // be made (for example the kernel's limit). Otherwise the watch folders
  // inside it are removed (it takes them over), the folder is recorded and
  // its first scan starts.
  bool AddWatchFolder(const std::string& path);
  // Removes the record of the folder, in any spelling or through a link.
  // True also for a folder that was not watched; false for a relative path,
  // without a watcher (not started) or on a file-system error.
  bool DelWatchFolder(const std::string& path);
  // Adds a folder that may hold watch folders: those are removed first and
  // the new folder is scanned by a scan-once worker. False without a
  // watcher, for an invalid, filtered or nested folder, or one watched already.
  bool AddWatchFolderMerging(const std::string& path);
  // Watches and records every folder the sink has stored, without scanning.
  void WatchStoredFolders();
  // Counts the folder's media files on a thread of its own into num_total.
  void PostFolderCount(const std::string& path);

  // Forwarders to the sink; false (or nothing) without one.
  void Save();
  bool AddImportedCount(const std::string& path, int count);
  bool GetWatchFolder(const std::string& path, WatchFolder& out);
  bool SetWatchFolderStatus(const std::string& path, const std::string& status);
  bool SetWatchFolderScanTime(const std::string& path, const std::string& scanTime);

  // Copies of every record in ascending path order; returns their number.
  int GetWatchFolders(std::vector<WatchFolder>& out);
  // {"total_media_files": N, "processed_media_files": {"total": M}}, M <= N.
  [[nodiscard]] JsonObject GetImportProgress();
  // {"Folders": [{"path", "status", "scan_time", "update_time", "num_imported", "num_total"}, ...]}.
  bool GetStatus(JsonObject& out);

  // Asks for one scan of `dir`, which the sink is told about. At most
  // kMaxRequestedScans run at once, the others wait in order; nothing is
  // started for a folder being scanned (by any scan) or waiting already.
  // 0, or -1 for a relative path.
  int StartScanOnce(const std::string& dir);

  // Puts a file into the import cache; false when it is filtered, is an
  // image or is not a regular file this process can read (a link to one is
  // one; anything else gets a DEBUG line).
  bool AddMediaFile(const std::string& path);

  // The listener given to the watcher; `context` is the importer.
  static void WatchCallback(int watchId, int action, std::string root, std::string name, void* context);
  void HandleAdd(const std::string& path);
  void HandleRemove(const std::string& path);

  // Record operations on the folder map.
  bool FindWatchFolder(const std::string& path, WatchFolder& out);
  // The first folder, in ascending order, that holds `path` below it; "".
  [[nodiscard]] std::string FindOwningWatchFolder(const std::string& path);
  // Whether a folder not "DELETED" is a proper ancestor of `path`.
  [[nodiscard]] bool IsInsideWatchFolder(const std::string& path);
  // Whether `path` is a proper ancestor of a folder not "DELETED".
  [[nodiscard]] bool ContainsWatchFolder(const std::string& path);
  bool SetTotalCount(const std::string& path, int count);

  // Scanning and filters.

  // True for an entry the library must leave out: system trees, hidden
  // entries and folders, caches, samples, trailers, ".app" bundles, roots.
  [[nodiscard]] bool IsMediaFiltered(const std::filesystem::path& p) const;
  // Walks `dir` (filtered directories skipped), caches its media files and
  // tells the sink each directory, deepest first; returns the count cached.
  int ScanWatchFolder(const std::string& dir);
  // ScanWatchFolder with the statuses, scan time and count told to the sink
  // and the folder's record; "DISCONNECTED" for a missing folder.
  int ScanWatchFolderPreparation(const std::string& dir);
  // The first scan of the folder whose record is `path`: counts, caches and
  // reports directories; returns its num_imported at the end.
  int ScanNewWatchFolder(const std::string& path);
  // The video and audio files the first scan would cache.
  [[nodiscard]] int CountMediaFiles(const std::string& dir);

  // Test hooks.
  // One pass of the cache processor, now.
  void ProcessCacheForTest() { ProcessCache([] { return false; }); }
  [[nodiscard]] size_t CacheSizeForTest();
  [[nodiscard]] bool IsCachedForTest(const std::string& path);
  // Running cache processors and rescanners.
  [[nodiscard]] int RunningProcessorsForTest();
  [[nodiscard]] int RunningRescannersForTest();
  // Waits until no first scan runs; false after `limit`.
  bool WaitForFirstScansForTest(std::chrono::milliseconds limit);
  // The passes made by the cache processor and the rescanner so far.
  [[nodiscard]] int CachePassesForTest() const { return cache_passes_.load(); }
  [[nodiscard]] int RescanPassesForTest() const { return rescan_passes_.load(); }
  // The watcher, while started.
  [[nodiscard]] IWatchFolder* WatcherForTest();

 private:
  class Worker;
  class CacheProcessor;
  class ScanWorker;
  class ScanOnce;

  // How a folder stands to the watch folders, by the paths as given and
  // with links resolved.
  struct Overlap {
    std::string same;                 // the record of this folder
    std::string owner;                // a record holding it below
    std::vector<std::string> nested;  // records below it
  };

  // Marks a path as being scanned while it lives.
  class ScanMark {
   public:
    ScanMark(WatchFolderImporter& importer, std::string path);
    ~ScanMark();
    ScanMark(const ScanMark&) = delete;
    ScanMark& operator=(const ScanMark&) = delete;

   private:
    WatchFolderImporter& importer_;
    const std::string path_;
  };

  struct ImportCacheEntry {
    std::string watch_folder;  // owning folder; "" when none
    std::string path;
    // Counted in its folder's num_queued by the first scan, so that
    // handing it over counts as imported.
    bool counted = false;
    uint64_t serial = 0;  // changes each time the entry is put in
  };

  [[nodiscard]] ImportInterface* Sink() const { return sink_.load(); }
  [[nodiscard]] bool Stopping(uint64_t generation) const {
    return stopping_.load() || generation != generation_.load();
  }

  bool AddWatchFolderLocked(const std::string& path);
  bool DelWatchFolderLocked(const std::string& path);
  int StartScanOnceLocked(const std::string& dir);
  // Runs `body` on a thread of its own that Shutdown and the destructor wait for.
  void RunTracked(const std::string& what, std::function<void()> body);
  void LoadWatchFoldersLocked();
  void AddWatchFolderEntry(const std::string& path, const std::string& target);
  // `path` normal, `target` its resolved form.
  [[nodiscard]] Overlap FindOverlap(const std::string& path, const std::string& target);
  void RemoveWatchFolderEntry(const std::string& path);
  // Applies `change` to the record of exactly `path`; false when none.
  bool UpdateRecord(const std::string& path, const std::function<void(WatchFolder&)>& change);
  void SetStatus(const std::string& path, const char* status);

  // Puts `path` into the cache; `counted` marks it for its folder's
  // counters. Returns whether it was put in, and in `newly_counted`
  // whether the mark is new.
  bool PutInCache(const std::string& path, bool counted, bool* newly_counted);
  void ProcessCache(const std::function<bool()>& stop_requested);
  void CacheProcessorPass(const std::function<bool()>& stop_requested, const std::function<void()>& pause);
  void RescanPass(const std::function<bool()>& stop_requested, const std::function<void()>& pause);
  void StartFirstScan(const std::string& path);
  // Recursive part of the first scan and of CountMediaFiles.
  void FirstScanWalk(const std::string& dir, uint64_t generation, bool cache, int& count, const std::string& folder);
  void RequestRescan(const std::string& root);
  // The next requested scan for a scan-once worker, marked as being
  // scanned; false (and the worker is no longer counted) when none waits.
  bool TakeRequestedScan(std::string& path);
  void UnmarkScanning(const std::string& path);
  // Whether a file found by a walk may be cached: a regular file (a link
  // to one counts) that this process can read. `log` writes a DEBUG line
  // for a refusal; `lasting` tells whether a refusal holds until the entry
  // changes (gone, not a regular file, not readable by this user).
  [[nodiscard]] static bool IsImportableFile(const std::string& path, bool log, bool* lasting = nullptr);

  // Constant after construction.
  const Clock clock_;

  std::atomic<bool> initialised_{false};
  std::atomic<bool> stopping_{false};
  // Changes at every Shutdown, so that scans that outlive it end.
  std::atomic<uint64_t> generation_{0};
  std::atomic<ImportInterface*> sink_{nullptr};
  std::atomic<int64_t> last_cache_pass_{0};
  std::atomic<int64_t> last_rescan_pass_{0};
  std::atomic<int> cache_passes_{0};
  std::atomic<int> rescan_passes_{0};

  std::mutex control_mutex_;
  std::unique_ptr<IWatchFolder> watcher_;  // guarded by control_mutex_; read by workers it outlives
  WatchFolderCallback listener_ = nullptr;  // guarded by control_mutex_; read on the watcher's thread
  void* listener_context_ = nullptr;        // as listener_
  ThreadGroup scan_once_group_;             // guarded by control_mutex_
  ThreadGroup rescanner_group_;             // guarded by control_mutex_
  ThreadGroup processor_group_;             // guarded by control_mutex_

  std::mutex cache_mutex_;
  std::map<std::string, ImportCacheEntry> import_cache_;  // guarded by cache_mutex_
  uint64_t next_serial_ = 1;                              // guarded by cache_mutex_

  mutable std::mutex folder_mutex_;
  std::map<std::string, WatchFolder> folders_;  // guarded by folder_mutex_
  std::map<std::string, std::string> targets_;  // each folder with links resolved; guarded by folder_mutex_
  std::set<std::string> excluded_paths_;        // guarded by folder_mutex_

  std::mutex scans_mutex_;
  std::condition_variable scans_done_;
  int tracked_running_ = 0;           // first scans and folder counts; guarded by scans_mutex_
  std::set<std::string> rescans_asked_;   // guarded by scans_mutex_
  std::deque<std::string> requested_;     // requested scans waiting, oldest first; guarded by scans_mutex_
  std::multiset<std::string> scanning_;   // paths any scan walks now; guarded by scans_mutex_
  int requested_workers_ = 0;             // scan-once workers counted; guarded by scans_mutex_
};

}  // namespace LURNA
