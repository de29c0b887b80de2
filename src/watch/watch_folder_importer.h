#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/clocks.h"
#include "foundation/json_object.h"
#include "foundation/retry_backoff.h"
#include "foundation/thread_group.h"
#include "foundation/worker_pool.h"
#include "watch/import_interface.h"
#include "watch/watch_folder_watcher.h"
#include "media/watch_folder.h"
#include "platform/files.h"
#include "platform/regular_file.h"

namespace LURNA {

// The process-wide manager of the user's watch folders: one WatchFolder
// record per folder, one recursive watch per folder, a first scan of every
// added folder, a daily rescan, and the import cache, where a file waits
// until it exists, is not empty and no other process writes to it, before
// the cache processor hands it to the sink's OnFileAdded. A file still
// empty once no process writes to it is skipped (among those that cannot
// be recorded) until a write makes it worth another look.
//
// A file leaves the cache once the sink recorded it or found it recorded
// (or it can never be recorded, or it is gone); one the sink could not
// record now is tried again after 30 s, the pause doubling up to 10 min,
// and logged once. A folder's counters count what its last scan found:
// num_total the files, num_imported those recorded in the sink,
// num_unknown those that can never be, num_queued those waiting; a file
// deleted before it was handed over leaves the total. A folder reads
// "SCANNED" only when no scan walks it and none of its files waits.
//
// A folder that is renamed, deleted or unmounted while watched, or found
// no directory by a scan, becomes "DISCONNECTED": its watch ends and its
// waiting files are dropped. Once a minute of the clock the rescanner looks
// for such folders and, when the path is a directory again, watches and
// scans it anew; it also adds the watches the system's limit left out
// (fs.inotify.max_user_watches) once it allows, and scans what they hold.
// At start a folder whose scan finished less than a day ago is not walked.
//
// Workers: the cache processor and the rescanner (each acting at most every
// 5 s of the clock), at most kMaxRequestedScans scan-once workers taking the
// requested scans in order, one tracked thread per first scan; the
// watcher's thread calls WatchCallback.
//
// Paths: every folder path given here must be absolute and is made
// lexically normal first ("/a/./b/" is "/a/b"); a folder given through a
// link is watched where it leads and reported under the path given, and
// whatever spelling a command or a walk uses (through a link, or a bind
// mount: a folder is also known by its directory's device and inode), a
// file inside it is cached under that path. Only regular files are ever
// cached or read, each opened below its watch folder one component at a
// time: a link on the way, or the file's own, counts only when it is this
// process's user's (another user's is skipped); links to directories
// inside a folder are not walked.
//
// Thread-safety: every public operation may be called from any thread.
// Locks, in the order they may be taken (a lock never waits for one above):
//   folders_op_mutex_  one change of the set of folders at a time (add,
//                      remove, reconnect, loading at start); held over the
//                      watch set-up of the folder's tree and the sink's
//                      record calls for it. Shutdown, the cache processor,
//                      walks and the watcher's thread never take it;
//   control_mutex_     the run state, the watcher pointer, the worker groups
//                      and the sink's changes; held briefly, never over a
//                      sink call, a watch set-up or a wait for a thread;
//   publish_mutex_     a folder's status and counters reach the sink in the
//                      order they changed; held over those sink calls only;
//   cache_mutex_       the import cache;
//   folder_mutex_      the folder map, its records and counters (inside
//                      cache_mutex_ where both are needed);
//   scans_mutex_       running first scans and operations, the rescans
//                      asked for, the requested scans, the paths scanned.
// Shutdown stops the watcher first, which ends a tree's watch set-up at its
// next directory, then the workers, and waits (bounded) for the operations
// and first scans in progress, which end at their next step: a logout waits
// for no whole tree and for at most one sink call of each of them.
// Ownership: the sink is borrowed and must outlive every start; the
// watcher is owned between Init and Shutdown.
class WatchFolderImporter {
 public:
  static constexpr std::chrono::seconds kPass{5};  // cache processor and rescanner
  static constexpr int64_t kRescanAge = 86400;   // a folder older than this is rescanned
  static constexpr int kMaxRequestedScans = 2;   // requested scans running at once
  // How often the rescanner looks for folders back and watches left out.
  static constexpr std::chrono::seconds kConnectionLook{60};
  // A file not recorded now waits this long, doubling up to the maximum.
  static constexpr std::chrono::seconds kRetryFirst{30};
  static constexpr std::chrono::seconds kRetryMax{600};
  // Files handed to the sink in one call (whose new rows it may write together).
  static constexpr size_t kHandOverBatch = 512;
  // Batches whose files are looked at while the sink takes the one before.
  static constexpr size_t kBatchesExaminedAhead = 2;
  // A walk that finds this many files in the cache waits for the cache
  // processor to take a quarter of them, so that a large tree is not held
  // in memory whole. When the processor takes none for kWalkWait (files not
  // settled yet, a test's clock), walks go on without waiting for the next
  // kWalkFreeAfterWait.
  static constexpr size_t kWalkAhead = 16384;
  static constexpr std::chrono::milliseconds kWalkWait{1000};
  static constexpr std::chrono::milliseconds kWalkFreeAfterWait{10000};
  // An import progress line after this many files or seconds.
  static constexpr int kProgressFiles = 1000;
  static constexpr std::chrono::seconds kProgressSpacing{30};

  // The importer the daemon uses, built on first use and never destroyed.
  static WatchFolderImporter& GetInstance();

  // A further importer, for tests, with their clocks. `steady` times the
  // passes, the retry pauses and the progress lines; with a test's clock a
  // pass runs only when the test moves it. Stored times (scan times, the
  // age of a scan) read `wall`.
  explicit WatchFolderImporter(WallClock wall = {}, SteadyClock steady = {});
  // Shuts down and waits for every first scan and operation.
  ~WatchFolderImporter();
  WatchFolderImporter(const WatchFolderImporter&) = delete;
  WatchFolderImporter& operator=(const WatchFolderImporter&) = delete;

  // Starts watching: the sink (null keeps the previous one, or the default
  // ImportDummy), a new watcher, the folders stored in the sink, one cache
  // processor and one rescanner. False (logged) when the watcher cannot be
  // started. True at once when already started; waits for a Shutdown in
  // progress.
  bool Init(ImportInterface* sink, WatchFolderCallback listener, void* listenerContext);
  // Stops every worker and the watcher and waits (bounded) for first scans
  // and operations; the folder map, the import cache and the sink stay.
  void Shutdown();
  [[nodiscard]] bool IsInitialized() const { return initialised_.load(); }

  // Refusals, first failing test wins, each logged at ERROR with its
  // reason: not an absolute path to a directory; a filtered folder (also
  // where a link leads); inside a watch folder; a record of this folder
  // (in any spelling, or through a link); a watch folder below it only
  // through a link; watched already; the watch cannot be made. Otherwise the watch folders inside it are removed (it takes
  // them over), the folder is recorded and its first scan starts. A tree
  // that needs more watches than the system allows is watched in part
  // (WARN): the rescanner adds the rest once the limit allows.
  bool AddWatchFolder(const std::string& path);
  // Removes the record of the folder, in any spelling or through a link,
  // and drops its files still waiting. True also for a folder that was not
  // watched; false for a relative path, without a watcher (not started) or
  // on a file-system error.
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
  // {"total_media_files": N, "processed_media_files": {"total": M},
  //  "unknown_media_files": U}: M counts the files recorded, U those that
  // can never be, M + U <= N.
  [[nodiscard]] JsonObject GetImportProgress();
  // {"Folders": [{"path", "status", "scan_time", "update_time", "num_imported", "num_total"}, ...]}.
  bool GetStatus(JsonObject& out);

  // Asks for one scan of `dir`, which the sink is told about; a scan of a
  // disconnected folder that is back watches it again. At most
  // kMaxRequestedScans run at once, the others wait in order; a folder that
  // waits already is not queued twice, one being scanned is scanned again
  // after that scan. 0, or -1 for a relative path; nothing before Init.
  int StartScanOnce(const std::string& dir);

  // Puts a file into the import cache, under its WatchSpelling; false when
  // it is filtered, is an image or is not a regular file this process can
  // read (a link of this process's user to one is one; anything else, as
  // another user's link, gets a DEBUG line), or lies in a disconnected folder.
  bool AddMediaFile(const std::string& path);

  // The listener given to the watcher; `context` is the importer.
  static void WatchCallback(int watchId, int action, std::string root, std::string name, void* context);
  void HandleAdd(const std::string& path);
  void HandleRemove(const std::string& path);

  // Record operations on the folder map.

  // The spelling under which `path` (absolute) is recorded: a watch folder,
  // or a path inside one, reached through another spelling (a link on the
  // way, or the target of a folder added as a link) becomes the same path
  // under the folder's spelling, the one it was added with; any other path
  // is only made lexically normal. A final link inside a folder stays an
  // entry of that folder. Reads the file system (links) outside any lock.
  [[nodiscard]] std::string WatchSpelling(const std::string& path);
  bool FindWatchFolder(const std::string& path, WatchFolder& out);
  // The first folder, in ascending order, that holds `path` below it; "".
  [[nodiscard]] std::string FindOwningWatchFolder(const std::string& path);
  // Whether a folder not "DELETED" is a proper ancestor of `path`.
  [[nodiscard]] bool IsInsideWatchFolder(const std::string& path);
  // Whether `path` is a proper ancestor of a folder not "DELETED".
  [[nodiscard]] bool ContainsWatchFolder(const std::string& path);
  bool SetTotalCount(const std::string& path, int count);

  // Scanning and filters.

  // What a path names, for the filter.
  enum class Entry {
    kFile,    // a file: its own name is matched by its stem's end alone
    kFolder,  // a folder: its own name counts as a folder name
    kRoot,    // a watch folder, given or to be added: no name is matched
  };
  // True for an entry the library must leave out: system trees, hidden
  // entries and folders, ".app" bundles, roots; and caches, samples,
  // trailers and "iMovie " folders, looked for only in the components
  // below the watch folder that holds the path (the whole path outside
  // every watch folder). The one-argument form judges a path with a media
  // file's extension as a file, any other as a folder.
  [[nodiscard]] bool IsMediaFiltered(const std::filesystem::path& p) const;
  [[nodiscard]] bool IsMediaFiltered(const std::filesystem::path& p, Entry kind) const;
  // Walks `dir` (filtered directories skipped), caches its media files and
  // tells the sink each directory, deepest first; returns the count cached.
  int ScanWatchFolder(const std::string& dir);
  // Both walk a folder reached through a link under its watch folder's
  // spelling (WatchSpelling).
  // ScanWatchFolder with the statuses and scan time told to the sink; for a
  // watch folder its counters start again. A missing watch folder becomes
  // "DISCONNECTED"; a disconnected one that is back is watched again.
  int ScanWatchFolderPreparation(const std::string& dir);
  // The first scan of the folder whose record is `path`: counts, caches and
  // reports directories; returns its num_imported at the end.
  int ScanNewWatchFolder(const std::string& path);
  // The video and audio files the first scan would cache.
  [[nodiscard]] int CountMediaFiles(const std::string& dir);

  // Test hooks.
  // One pass of the cache processor, now.
  void ProcessCacheForTest(bool early = false) { ProcessCache([] { return false; }, early); }
  // With a clock of its own the cache processor runs only when that clock
  // has moved on; this makes it also run as soon as files are cached.
  void SetEarlyPassesForTest(bool on) { early_passes_.store(on); }
  void SetWalkAheadForTest(size_t files, std::chrono::milliseconds wait) {
    std::lock_guard lock(cache_mutex_);
    walk_ahead_ = files;
    walk_wait_ = wait;
  }
  // The first pause of files cached from now on that could not be recorded,
  // instead of kRetryFirst.
  void SetRetryFirstForTest(std::chrono::seconds pause) {
    std::lock_guard lock(cache_mutex_);
    retry_first_ = pause;
  }
  [[nodiscard]] size_t CacheSizeForTest();
  [[nodiscard]] bool IsCachedForTest(const std::string& path);
  // Running cache processors and rescanners.
  [[nodiscard]] int RunningProcessorsForTest();
  [[nodiscard]] int RunningRescannersForTest();
  // Waits until no first scan runs; false after `limit`.
  bool WaitForFirstScansForTest(std::chrono::milliseconds limit);
  // Waits until no scan asked for waits and no scan walks (each has told
  // the sink all it tells, its last Save included); false after `limit`.
  bool WaitForScansForTest(std::chrono::milliseconds limit);
  // The passes made by the cache processor and the rescanner so far.
  [[nodiscard]] int CachePassesForTest() const { return cache_passes_.load(); }
  [[nodiscard]] int RescanPassesForTest() const { return rescan_passes_.load(); }
  // Whether the rescanner and the cache processor have both ended a timed
  // pass that started at steady time `time` or later. A test that moves the
  // clock waits for both: a pass not waited for runs whenever its thread
  // gets a processor, on a loaded machine well into the test's next steps.
  [[nodiscard]] bool PassesEndedAtForTest(SteadyTime time) const {
    return rescan_passed_at_.load() >= time && cache_passed_at_.load() >= time;
  }
  // The watcher, while started.
  [[nodiscard]] IWatchFolder* WatcherForTest();

 private:
  class Worker;
  class CacheProcessor;
  class ScanWorker;
  class ScanOnce;

  enum class RunState { kStopped, kRunning, kStopping };

  // Where a folder stands.
  enum class Phase {
    kWatching,      // recorded, no scan finished yet
    kCalculating,   // its first scan counts its files
    kScanning,      // a scan walks it
    kWalked,        // walked: "SCANNED", or "SCANNING" while files wait
    kDisconnected,  // not there: not watched
  };

  struct FolderState {
    WatchFolder record;  // as reported; status follows the phase
    std::string target;  // the path with links resolved
    int watch_id = 0;    // the watcher's id; 0 while not watched
    Phase phase = Phase::kWatching;
    bool first_scan_pending = false;  // started, not yet walking
    uint64_t walk = 0;                // the scan whose files are counted; 0 for none
    int counted = 0;                  // its files still in the total
    int estimate = 0;                 // the total shown while it walks
    int recorded_new = 0;             // recorded for the first time since it began
    bool announce = false;            // the end of its import is logged
    // What the sink holds: a write that failed (a full disk) is made again.
    std::string told_status;
    bool counts_told = true;
    std::chrono::steady_clock::time_point walk_started;
  };

  struct CacheEntry {
    std::string watch_folder;  // owning folder; "" when none
    uint64_t walk = 0;         // the scan that counted it; 0 for none
    uint64_t serial = 0;       // changes each time it is put in; 0 while handed over
    SteadyTime due{};          // not handed over before this time
    RetryBackoff backoff{kRetryFirst, kRetryMax};
    bool failure_logged = false;
    bool looked_early = false;  // an early pass found it not settled; it waits for a timed one
  };

  // A walk that counts the files it caches for its folder.
  struct Walk {
    std::string folder;
    uint64_t serial = 0;
    uint64_t generation = 0;
  };

  // How handing over one file ended, the sink's outcomes and the
  // importer's own findings.
  enum class Result { kRecorded, kUpdated, kKnown, kRetry, kNever, kGone, kWait };

  // How a folder stands to the watch folders: by the paths as given, with
  // links resolved, and by the identity of the directories (device and
  // inode) of the folder and of those above it, so that a bind mount is
  // the folder it shows.
  struct Overlap {
    std::string same;                 // the record of this folder
    std::string owner;                // a record holding it below
    std::vector<std::string> nested;  // records below it
  };

  // What an operation works with while the importer runs: the watcher, the
  // sink and the start it belongs to. Empty when the importer does not run;
  // Shutdown waits for every one alive.
  class Activity {
   public:
    explicit Activity(WatchFolderImporter& importer);
    ~Activity();
    Activity(const Activity&) = delete;
    Activity& operator=(const Activity&) = delete;
    explicit operator bool() const { return watcher_ != nullptr; }
    [[nodiscard]] IWatchFolder* watcher() const { return watcher_.get(); }
    [[nodiscard]] uint64_t generation() const { return generation_; }

   private:
    WatchFolderImporter& importer_;
    std::shared_ptr<IWatchFolder> watcher_;
    uint64_t generation_ = 0;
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

  [[nodiscard]] ImportInterface* Sink() const { return sink_.load(); }
  [[nodiscard]] bool Stopping(uint64_t generation) const {
    return stopping_.load() || generation != generation_.load();
  }
  // The watcher while started, else null.
  [[nodiscard]] std::shared_ptr<IWatchFolder> Watcher();
  // The folder a path leads to with every link followed; the path itself
  // when that cannot be told.
  [[nodiscard]] static std::string Resolved(const std::string& normal);
  // The directories above `normal` (absolute, normal), each as it is
  // reached by its spelling and by its spelling with links resolved.
  [[nodiscard]] static std::vector<platform::DirectoryId> IdsAbove(const std::string& normal);
  // Whether a component of `folder` below `path` (which holds it by
  // spelling) is a symbolic link.
  [[nodiscard]] static bool HasLinkBelow(const std::string& path, const std::string& folder);

  // ---- folder records (watch_folder_records.cc) ----
  // `stored`: the sink's record of a folder loaded at start, else null.
  bool AddWatchFolderLocked(const Activity& activity, const std::string& path, const WatchFolder* stored);
  bool DelWatchFolderLocked(const Activity& activity, const std::string& path);
  void LoadWatchFolders(const Activity& activity);
  // Records a watched folder; a stored one whose scan finished less than a
  // day ago keeps its counters and is not scanned. kNotStored, with nothing
  // recorded, when the sink could not store it: the caller drops the watch.
  enum class Recorded { kScan, kNoScan, kNotStored };
  Recorded AddWatchFolderEntry(const std::string& path, const std::string& target, int watch_id, const WatchFolder* stored);
  // Records a stored folder that is not there as disconnected.
  void AddDisconnectedEntry(const std::string& path, const WatchFolder& stored);
  // `path` normal, `target` its resolved form.
  [[nodiscard]] Overlap FindOverlap(const std::string& path, const std::string& target);
  // A folder below `path` only where links lead (its files are recorded
  // under its own spelling, which a walk of `path` would not use); "".
  [[nodiscard]] static std::string NestedUnderOtherSpelling(const std::string& path, const Overlap& overlap);
  // REQUIRES: the sink's record is already gone.
  void RemoveWatchFolderEntry(const std::string& path);
  // Applies `change` to the record of exactly `path`; false when none.
  bool UpdateRecord(const std::string& path, const std::function<void(WatchFolder&)>& change);
  // The first folder that holds `normal` below it. REQUIRES: folder_mutex_ held.
  [[nodiscard]] std::string FindOwningLocked(const std::string& normal) const;
  // Makes the cached files below `path` its own and counts them waiting.
  // REQUIRES: cache_mutex_ and folder_mutex_ held.
  void AdoptEntriesLocked(const std::string& path, FolderState& state);
  // Drops the cached files of `path`; their number.
  // REQUIRES: cache_mutex_ and folder_mutex_ held.
  size_t DropEntriesLocked(const std::string& path);
  void WarnMissingWatches(const std::string& path, IWatchFolder& watcher, int watch_id);

  // Whether `root` is a folder watched now under `watch_id`.
  [[nodiscard]] bool IsCurrentWatch(int watch_id, const std::string& root);

  // ---- folders that go away and come back (watch_folder_connection.cc) ----
  void HandleRootGone(int watch_id, const std::string& root);
  // Marks the folder disconnected, ends its watch (when `watch_id` is 0 or
  // its current one) and drops its waiting files; false when it was not
  // watched.
  bool Disconnect(const std::string& path, int watch_id, const char* why);
  // Watches a disconnected folder that is a directory again and starts its
  // first scan. REQUIRES: folders_op_mutex_ held.
  bool ReconnectLocked(const Activity& activity, const std::string& path);
  // The rescanner's look for folders back, folders gone and watches left out.
  void ConnectionLook(SteadyTime now, const std::function<bool()>& stop_requested);

  // ---- status and counters (watch_folder_progress.cc) ----
  // Starts a counting walk of the folder `path`: a new serial (0 when the
  // folder is not recorded or not there), counters from 0.
  uint64_t BeginWalk(const std::string& path, Phase phase, bool keep_estimate);
  // The first scan's count is done: the total to show while it caches.
  void SetWalkEstimate(const std::string& path, uint64_t serial, int total);
  // The walk is over: its count is the total, its time the scan time.
  void EndWalk(const std::string& path, uint64_t serial);
  // Whether `walk` still counts for its folder.
  [[nodiscard]] bool WalkCurrent(const Walk& walk);
  // Tells the sink the folder's status when it changed, and its counters
  // when its import is complete; what the sink could not take is told again
  // at the next call.
  void Publish(const std::string& path);
  // Publish for every folder the sink does not hold as it is.
  void PublishStale();
  // The status text the state stands for. REQUIRES: folder_mutex_ held.
  [[nodiscard]] static const char* StatusOf(const FolderState& state);
  // The progress line, after enough files or time.
  void NoteHandedOver(SteadyTime now, int files);

  // ---- the import cache (watch_folder_cache.cc) ----
  // Puts `path` into the cache; `walk` (may be null) counts it for its
  // folder. Whether it was put in.
  // `listed_regular`: a directory listing said that `path` is a regular
  // file itself (no link), so that readable is all that is left to know.
  bool PutInCache(const std::string& path, const Walk* walk, bool listed_regular = false);
  // A walk's wait while the cache holds kWalkAhead files (see there).
  void WaitForCacheRoom(const Walk& walk);
  // A file left the cache. REQUIRES: cache_mutex_ held.
  void NoteLeftCacheLocked();
  // Hands over the settled files of the cache. An early pass (run for files
  // just cached, between the timed ones) looks only at files no early pass
  // found unsettled, and its look does not count as a first look.
  void ProcessCache(const std::function<bool()>& stop_requested, bool early);
  // The cache processor's pause: ends at once when files were cached.
  void WaitForCacheWork(std::chrono::milliseconds limit);
  // Wakes the cache processor; `work`: for files just cached.
  void WakeCacheProcessor(bool work);
  // Whether files were cached since the last call.
  bool TakeCacheWork();
  void CacheProcessorPass(const std::function<bool()>& stop_requested, const std::function<void()>& pause);
  // The end of one hand-over: counters, back-off, the entry kept or gone.
  // Returns the folder whose status may have changed ("" for none).
  struct InHand {
    std::string path;
    uint64_t serial;
    bool early = false;  // taken by an early pass
  };
  [[nodiscard]] std::string Finish(const InHand& item, Result result, SteadyTime now);
  // What a look at a cached file found: hand it over, or finish it with the
  // result; kDropped for one no longer in the cache.
  // kEmpty: settled (no writer) and still empty.
  enum class Verdict { kReady, kGone, kNever, kWait, kEmpty, kDropped };
  using Verdicts = std::vector<Verdict>;
  [[nodiscard]] Verdict Examine(const InHand& item, IWatchFolder& watcher);
  // The verdicts of ready[begin, end), examined by a checker thread (here,
  // when none can be started).
  [[nodiscard]] std::future<Verdicts> ExamineLater(const std::vector<InHand>& ready, size_t begin, size_t end,
                                                   const std::shared_ptr<IWatchFolder>& watcher);
  // The folder's counters for one file's final result.
  // REQUIRES: cache_mutex_ and folder_mutex_ held.
  static void CountLocked(CacheEntry& entry, FolderState* state, Result result);
  [[nodiscard]] static Result ResultOf(ImportOutcome outcome);
  // A file found by a walk or handed over, opened as every user file is
  // (below its watch folder, one component at a time): a regular file (a
  // link of this process's user to one counts) that this process can
  // read, or a closed file. `log` writes a DEBUG line for a refusal, whose
  // kind goes to `refusal` (may be null).
  enum class Refusal { kNone, kGone, kLasting, kPassing };
  [[nodiscard]] platform::RegularFile OpenImportable(const std::string& path, bool log, Refusal* refusal = nullptr);

  // ---- scans (watch_folder_scans.cc, folder_scanning.cc) ----
  int StartScanOnceLocked(const std::string& dir);
  // Runs `body` on a thread of its own that Shutdown and the destructor
  // wait for; false (logged) when no thread can be started.
  bool RunTracked(const std::string& what, std::function<void()> body);
  void RescanPass(const std::function<bool()>& stop_requested, const std::function<void()>& pause);
  void StartFirstScan(const std::string& path);
  // Walks `dir` as ScanWatchFolder does; `walk` (may be null) counts what
  // it caches for its folder and ends the walk once it is over.
  int ScanWalk(const std::string& dir, const Walk* walk, uint64_t generation);
  // Recursive part of the first scan and of CountMediaFiles: counts the
  // files it would cache, or with `cache` caches them for `walk` (may be
  // null: nobody's count).
  void FirstScanWalk(const std::string& dir, const Walk* walk, uint64_t generation, int& count, bool cache);
  void RequestRescan(const std::string& root);
  // The next requested scan whose path no scan walks now, marked as being
  // scanned; waits while only such paths wait. False (and the worker is no
  // longer counted) when none waits or `stop` holds.
  bool TakeRequestedScan(std::string& path, const std::function<bool()>& stop);
  void UnmarkScanning(const std::string& path);

  // Constant after construction.
  const WallClock clock_;
  const SteadyClock pause_clock_;

  std::atomic<bool> initialised_{false};
  std::atomic<bool> stopping_{false};
  // Changes at every Shutdown, so that scans and operations that outlive it end.
  std::atomic<uint64_t> generation_{0};
  std::atomic<ImportInterface*> sink_{nullptr};
  // The steady clock's epoch stands for "never": a test's clock that starts
  // below kPass makes no pass until it is moved.
  std::atomic<SteadyTime> last_cache_pass_{SteadyTime{}};
  std::atomic<SteadyTime> last_rescan_pass_{SteadyTime{}};
  std::atomic<SteadyTime> last_connection_look_{SteadyTime{}};
  std::atomic<int> cache_passes_{0};  // timed passes
  // The time of the last timed pass that ended.
  std::atomic<SteadyTime> cache_passed_at_{SteadyTime::min()};
  std::atomic<SteadyTime> rescan_passed_at_{SteadyTime::min()};  // as cache_passed_at_, for the rescanner
  std::atomic<bool> early_passes_;             // a pass runs as soon as files are cached
  std::mutex cache_work_mutex_;
  std::condition_variable cache_work_cv_;
  bool cache_work_ = false;   // files were cached since the last pass; guarded by cache_work_mutex_
  bool cache_wake_ = false;   // the pause is to end; guarded by cache_work_mutex_
  std::atomic<int> rescan_passes_{0};

  std::mutex folders_op_mutex_;

  std::mutex control_mutex_;
  std::condition_variable control_cv_;      // the run state changed
  RunState state_ = RunState::kStopped;     // guarded by control_mutex_
  std::shared_ptr<IWatchFolder> watcher_;   // guarded by control_mutex_
  WatchFolderCallback listener_ = nullptr;  // guarded by control_mutex_; read on the watcher's thread
  void* listener_context_ = nullptr;        // as listener_
  ThreadGroup scan_once_group_;             // guarded by control_mutex_
  ThreadGroup rescanner_group_;             // guarded by control_mutex_
  ThreadGroup processor_group_;             // guarded by control_mutex_

  std::mutex publish_mutex_;

  std::mutex cache_mutex_;
  std::map<std::string, CacheEntry> import_cache_;  // guarded by cache_mutex_
  uint64_t next_serial_ = 1;                        // guarded by cache_mutex_
  std::condition_variable cache_room_cv_;           // a waiting walk may go on
  int walks_waiting_ = 0;                           // guarded by cache_mutex_
  uint64_t left_cache_ = 0;                         // guarded by cache_mutex_; files that left the cache
  std::chrono::steady_clock::time_point walks_free_until_;  // guarded by cache_mutex_
  size_t walk_ahead_ = kWalkAhead;                          // guarded by cache_mutex_
  std::chrono::milliseconds walk_wait_ = kWalkWait;         // guarded by cache_mutex_
  std::chrono::seconds retry_first_ = kRetryFirst;          // guarded by cache_mutex_
  // Look at the files of the next batches while a batch is handed over;
  // idle outside a cache pass, which waits for its looks.
  WorkerPool checkers_{kBatchesExaminedAhead, "import check"};

  mutable std::mutex folder_mutex_;
  std::map<std::string, FolderState> folders_;  // guarded by folder_mutex_
  std::set<std::string> excluded_paths_;        // guarded by folder_mutex_
  uint64_t next_walk_ = 1;                      // guarded by folder_mutex_

  std::mutex scans_mutex_;
  std::condition_variable scans_done_;     // tracked_running_ fell
  std::condition_variable scans_changed_;  // a path is no longer scanned
  int tracked_running_ = 0;                // first scans, folder counts and activities; guarded by scans_mutex_
  std::set<std::string> rescans_asked_;    // guarded by scans_mutex_
  std::deque<std::string> requested_;      // requested scans waiting, oldest first; guarded by scans_mutex_
  std::multiset<std::string> scanning_;    // paths any scan walks now; guarded by scans_mutex_
  int requested_workers_ = 0;              // scan-once workers counted; guarded by scans_mutex_

  std::mutex progress_mutex_;
  std::optional<SteadyTime> progress_logged_at_;  // guarded by progress_mutex_; none: not yet
  int progress_files_ = 0;           // handed over since the last line; guarded by progress_mutex_
};

}  // namespace LURNA
