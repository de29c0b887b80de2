#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/bounded_queue.h"
#include "foundation/clocks.h"
#include "foundation/failure_log.h"
#include "foundation/json.h"
#include "foundation/retry_backoff.h"
#include "foundation/worker_pool.h"
#include "library/album_sync.h"
#include "library/album_sync_queue.h"
#include "library/description_queue.h"
#include "library/description_store.h"
#include "library/fingerprint_memo.h"
#include "watch/import_interface.h"
#include "library/library_manager_delegate.h"
#include "library/recent_synced_item.h"
#include "library/sqlite_statement.h"
#include "library/transfer_ledger.h"
#include "library/user_files.h"
#include "media/media_file.h"
#include "media/media_info.h"
#include "transfer/upload_manager_delegate.h"

namespace LURNA {

class CloudManager;
struct FileTransferInfo;
class PatternManager;
class Thread;
class UploadManager;

// The media library of the logged-in account: its library.db (media files,
// watch folders, a version row), the import sink of the watch-folder
// importer, the recogniser that describes videos to the cloud, and the list
// of what was recently described. While a database is open, a description queue
// sends the rows not yet synced to the cloud and an upload checker turns the
// cloud's waiting transfers of this machine into upload tasks; as the upload
// manager's delegate the library fetches each task's signing data, reports
// progress to the cloud and starts encoding when an upload completes. A
// keeper thread (from Init to Shutdown) opens or creates library.db again
// when a write finds its file deleted or replaced while open, and puts it
// aside and creates it again when a statement finds it damaged in place.
//
// An imported video is recorded on the importer's thread and described to
// the cloud by the description queue (DescriptionQueue, one per open
// database), with the size and fingerprint read for its row; it is marked
// synced once the cloud took it. An audio file's fingerprint is read once, by
// whichever of its row and its album's description comes first.
//
// Thread-safety: every operation may be called from any thread.
// Lock order: lifecycle_mutex_ (opening, creating, closing) before mutex_
// (the connection) before the sync queue's, the recent list's, the
// ledger's, the fingerprint memo's, the description queue's, the user
// files', listener_mutex_ and quiet_mutex_, each of which is held only
// briefly and never with another;
// keeper_mutex_ (starting and stopping the keeper's thread) is never held
// with another. mutex_ is held only for the statements themselves, never
// across a cloud call, a delegate call or a file fingerprint; the
// description store's connection takes it, on the queue's thread, only to
// report a damaged file. The database
// notices to the delegate run under lifecycle_mutex_; the reopened listener
// runs under none.
// The cloud client, upload manager and pattern manager are borrowed and must
// outlive the library manager.
class LibraryManager : public ImportInterface, public LibraryManagerDelegate, public UploadManagerDelegate {
 public:
  class UploadChecker;
  class DatabaseKeeper;

  // The checker fetches the transfer list at most this often ...
  static constexpr std::chrono::seconds kFetchInterval{30};
  // ... and looks at the time no more often than this.
  static constexpr std::chrono::seconds kTickSpacing{5};
  // Tries of one progress report to the cloud.
  static constexpr int kStatusUpdateTries = 3;
  // The recent list keeps this many newest entries.
  static constexpr size_t kMaxRecentItems = 1000;
  // New rows of files handed over together are written at least this often.
  static constexpr auto kRowWriteInterval = std::chrono::seconds(1);
  // Files handed over together are read this many at a time, by up to
  // kFileReaders threads, each given at least kFilesPerReader of them.
  static constexpr size_t kReadChunk = 128;
  static constexpr size_t kFileReaders = 4;
  static constexpr size_t kFilesPerReader = 16;

  // The process-wide library over the process-wide managers; never destroyed.
  static LibraryManager& GetInstance();
  // A library of its own over the given managers.
  [[nodiscard]] static std::unique_ptr<LibraryManager> CreateForTest(CloudManager& cloud, UploadManager& uploads,
                                                                     PatternManager& patterns);

  // Closes the database; stops being the upload manager's delegate.
  // REQUIRES: the upload manager's workers are stopped (they call the
  // delegate without a lock the destructor could wait for).
  ~LibraryManager() override;
  LibraryManager(const LibraryManager&) = delete;
  LibraryManager& operator=(const LibraryManager&) = delete;

  // ---- life cycle ----
  // Initialises SQLite and becomes the upload manager's delegate. True.
  bool Init();
  // Closes the database and clears the initialised flag.
  void Shutdown();
  [[nodiscard]] bool IsInitialized() const { return initialised_.load(); }

  // Closes the current database and opens `path` (never creating it).
  // False, logged, when it cannot be opened.
  bool OpenDatabase(const std::string& path);
  // Closes the current database and opens the library at `path`, creating
  // it when there is no file. A file that is no SQLite database or holds no
  // library (garbage, the empty file of a failed creation) is kept as
  // `path`.bad (.bad.1, .bad.2, ... when taken: older ones stay), with its
  // -wal and -shm, and a new library is created, with a WARN; the watch
  // folders that can be read from the old file are stored in it, to be
  // scanned afresh (an ERROR names the old file when none can be read).
  // False, logged with the reason, when no library can be used: a file that
  // cannot be read for a reason that may pass (permissions, locks, I/O) is
  // left where it is, untouched.
  bool OpenOrCreateDatabase(const std::string& path);
  // Moves an existing file at `path` to `path`.bak, creates a new database
  // (owner-only) with the schema and opens it. False, with no database open
  // and no partial schema left, when any step fails.
  bool CreateDatabase(const std::string& path);
  // Stops the library's workers and closes the connection; nothing when no
  // database is open.
  void CloseDatabase();

  // Told, on the library's keeper thread and without the library's locks,
  // that the open library.db was found deleted or replaced at a write and
  // the library at its path was opened or created again (empty, when it was
  // deleted), or found damaged in place and created again (holding the
  // folders that could be read from it). Set before the first login; null:
  // nobody is told. CloseDatabase also joins the import's file readers.
  using ReopenedListener = std::function<void()>;
  void SetReopenedListener(ReopenedListener listener);

  [[nodiscard]] std::string GetDatabasePath() const;
  [[nodiscard]] bool IsDatabaseOpen() const;
  [[nodiscard]] LibraryManagerDelegate* GetDelegate() const { return delegate_.load(); }
  // Borrowed; null restores the manager itself.
  void SetDelegate(LibraryManagerDelegate* delegate) { delegate_.store(delegate != nullptr ? delegate : this); }

  // ---- ImportInterface ----
  void Load() override {}
  void Save() override {}
  // Records a new media file (a video is queued for the description queue's
  // senders): kRecorded. A path already recorded is kKnown while its size
  // and modification time are those of its row; otherwise the file is read
  // again and its row takes the new size, fingerprint and time (kUpdated),
  // keeping its synced state: the cloud is not told twice of one file, and
  // one not yet described is described by the description queue as it is then.
  // kRetry when it cannot be read or written now (a full disk, no library
  // open), kNever for no media file.
  ImportOutcome OnFileAdded(const std::string& path) override;
  // The same for several files: their new rows are written together, at
  // least once a second.
  void OnFilesAdded(const std::vector<std::string>& paths, std::vector<ImportOutcome>& outcomes) override;
  // Queues the directory's album sync (SyncAlbumDir) for the album thread,
  // so that the walk that found it goes on at once. A close or Shutdown
  // drops the syncs still waiting; the next scan queues them again.
  void OnDirAdded(const std::string& directory) override;
  void OnFileRemoved(const std::string& path) override;
  void OnDirRemoved(const std::string& /*directory*/) override {}
  // Whether media_files has a row with exactly this path; false when closed.
  [[nodiscard]] bool HasFile(const std::string& path) override;
  // Always true: the library keeps no directories, so new directories are
  // not scanned on their own.
  [[nodiscard]] bool HasDir(const std::string& /*directory*/) override { return true; }
  void GetWatchFolders(std::vector<WatchFolder>& out) override;
  // Stores a folder that exists and is not stored yet.
  // False (logged) when the folder is not there, no library can be
  // written, or the write failed (a full disk): nothing was stored.
  bool AddWatchFolder(const WatchFolder& folder) override;
  bool DeleteWatchFolder(const std::string& path) override;
  bool GetWatchFolder(const std::string& path, WatchFolder& out) override;
  bool SetWatchFolderStatus(const std::string& path, const std::string& status) override;
  bool SetWatchFolderScanTime(const std::string& path, const std::string& scanTime) override;
  // Adds `count` to num_imported.
  bool AddImportedCount(const std::string& path, int count) override;
  bool SetWatchFolderCounts(const std::string& path, int total, int imported, int unknown) override;

  // ---- import and recognition ----
  // Records a video and describes it to the cloud now, on the caller's
  // thread (the new media id, or -1), or queues it for the description queue (0 or
  // -1). A file already stored with the same size and fingerprint answers 0
  // and sends nothing. A description the cloud did not take is queued for
  // the description queue.
  int AddMediaFile(const std::string& path, bool syncNow);
  // Describes one video to the cloud and puts it on the recent list.
  bool SyncMedia(const std::string& path);
  // The description of a video (recognised by its path) or of an audio file.
  bool GetMediaInfo(const std::string& path, MediaInfo& info);
  // The same with the size and fingerprint of `known` when it has them (a
  // row just recorded), so that the file is not read again.
  bool GetMediaInfo(const std::string& path, const MediaFile& known, MediaInfo& info);
  // Fills title, contentType, year, season and episode from the pattern
  // manager; an unmatched path is a movie titled by the file's stem.
  bool RecognizeVideo(const std::string& path, MediaInfo& info);
  // The music fields of an audio file's description, from its tags.
  bool GetMusicMeta(const std::string& path, MediaInfo& info);
  // Describes the music lying directly in `directory` to the cloud, one
  // request per album, and puts each album sent on the recent list. An
  // album already sent for the directory goes again only when its tracks
  // changed (AlbumSync). False when the directory cannot be listed.
  bool SyncAlbumDir(const std::string& directory, bool sync);
  // Copies of the entries from `start` (0: newest), at most `limit` (0: all).
  // `out` is left as it was when `start` is not below the list's length.
  void GetRecentSynced(std::vector<RecentSyncedItem>& out, size_t start, size_t limit) const;
  // Puts an entry at the front of the recent list.
  void AddRecentSynced(RecentSyncedItem item);
  // Queues a row for the description queue and wakes it; false when it is full or no database is open.
  bool AddToSyncQueue(const MediaFile& file);

  // Stores a row unless one with the same path, size and fingerprint exists:
  // 0, -401 (duplicate) or -400. `rowId` (may be null) receives the new id.
  int InsertMediaFile(const MediaFile& file, int* rowId = nullptr);

  // ---- queries ----
  // Newest sync first; limit 0 means all rows.
  bool GetSyncedFiles(std::vector<MediaFile>& out, int64_t offset, int64_t limit);
  bool GetUploadingFiles(std::vector<MediaFile>& out, int64_t offset, int64_t limit);
  // "total", "num_synced", "num_uploaded", "num_uploading" (-1 for a count
  // that failed); false without a database.
  bool GetLibraryCounts(JsonObject& out);

  // ---- LibraryManagerDelegate: the manager's own handling ----
  void OnLibraryFileAdded(const MediaFile& file) override;
  void OnLibraryFileDeleted(const MediaFile& file) override;
  void OnFileSync(const std::string& path) override;
  void OnFileSynced(const MediaFile& file) override;
  void OnFileUploaded(const MediaFile& file) override;
  void OnDatabaseOpened(const std::string& path) override;
  void OnDatabaseClosed(const std::string& path) override;
  void OnDatabaseCreated(const std::string& path) override;

  // ---- UploadManagerDelegate ----
  // Fetches the transfer's signing data into the task. Without it the task
  // gets nothing it could send, so the attempt fails before reaching S3.
  void OnUploadPrepare(int taskId) override;
  void OnUploadStarted(int taskId) override;
  // Starts encoding on the cloud (retried by the checker when that fails).
  void OnUploadCompleted(int taskId) override;
  // Counts a failed attempt; the checker retries it after a pause.
  void OnUploadError(int taskId) override;
  // Reports the bytes to the cloud; drops the task when no account is
  // logged in, when the cloud says it is complete or cancelled, or after
  // three failed reports.
  void OnUploadProgress(int taskId, const UploadProgress* progress) override;
  void CancelUpload(int taskId) override;
  // Tells the cloud "Cancelled", unless the library removed the task because
  // of the cloud's own state.
  void OnUploadCancelled(std::shared_ptr<UploadTask> task) override;
  void OnUploadRemoved(int taskId) override;

  // The rows waiting for a description: queued, being described, or waiting
  // for the next try.
  [[nodiscard]] int64_t SyncQueueSizeForTest() const;
  [[nodiscard]] const FingerprintMemo& FingerprintsForTest() const { return fingerprints_; }
  // Waits until the album syncs queued by OnDirAdded have ended.
  [[nodiscard]] bool WaitForAlbumSyncsForTest(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return album_queue_.WaitIdleForTest(limit);
  }
  // When the next description may be sent, by the description clock (none: at once).
  [[nodiscard]] std::optional<SteadyTime> SyncDueAtForTest();
  // Replaces the steady clock of the upload checker and its retry pauses.
  // REQUIRES: no database open.
  void SetClockForTest(SteadyClock clock) { clock_ = std::move(clock); }
  // Replaces the steady clock of the description queue's pauses.
  // REQUIRES: no database open.
  void SetDescriptionClockForTest(SteadyClock clock) { description_clock_ = std::move(clock); }
  [[nodiscard]] const TransferLedger& LedgerForTest() const { return ledger_; }

 private:
  struct NewRow {
    int code = 0;
    int id = -1;
    uint64_t generation = 0;  // of the database the row went into
  };
  LibraryManager(CloudManager& cloud, UploadManager& uploads, PatternManager& patterns);
  template <typename T>
  friend class NoDestructor;

  // Under one transaction: refuses a known path (when `new_path_only`) or a
  // duplicate, else inserts.
  NewRow InsertRow(const MediaFile& file, bool new_path_only);
  // Marks the row synced now, unless another database was opened since.
  void MarkSynced(const NewRow& row);
  // Queues the row (`file` with the id of `row`) for the description queue and
  // wakes it, unless another database was opened since. A full queue is
  // remembered, so that the worker reads the rows from library.db once it
  // has emptied the queue.
  void QueueForSync(const NewRow& row, const MediaFile& file);
  // Queues the unsynced row of a file recorded again (`row` carries its id
  // and database), unless the queue holds it already.
  void QueueAgain(const NewRow& row, const std::string& path);
  // Describes the video of `row` (its size and fingerprint when it has
  // them, else read now) to the cloud and puts it on the recent list.
  // `reason` receives the cloud's words for a refusal.
  // Thread-safe; runs on the description queue's senders and the command threads.
  DescribeResult DescribeVideo(const MediaFile& row, std::string& reason);
  // Fills the file fields of a description: the known ones, the memo's or
  // the file's own.
  void FillFileFields(const std::string& path, const MediaFile* known, MediaInfo& info);
  // The row of `path` when its size or modification time differ from the
  // file's: read again and written (kUpdated), else kKnown; kRetry on failure.
  ImportOutcome RecheckRow(const std::string& path, const MediaFile& row);
  // A file read for a row of its own, and its place among those handed over.
  struct FreshFile {
    size_t index = 0;
    MediaFile file;
  };
  // What a handed-over file's path found in library.db before it is read
  // (`generation`: of the database it was looked up in).
  enum class Lookup { kNew, kKnown, kNotMedia, kNoLibrary };
  // The lookups of paths [begin, end), done in one read transaction; the
  // rows of the known paths go to `rows`.
  std::vector<Lookup> LookUpPaths(const std::vector<std::string>& paths, size_t begin, size_t end,
                                  std::vector<MediaFile>& rows, uint64_t& generation);
  // What became of a handed-over file, or nothing when `fresh` holds its
  // new row, read now. `row` is its row when the lookup found one.
  std::optional<ImportOutcome> Examine(const std::string& path, Lookup lookup, const MediaFile& row,
                                       uint64_t generation, MediaFile& fresh);
  // Examines paths [begin, end) on up to kFileReaders threads: their
  // outcomes, and the new rows in order of their paths.
  void ExamineChunk(const std::vector<std::string>& paths, size_t begin, size_t end,
                    std::vector<ImportOutcome>& outcomes, std::vector<FreshFile>& fresh);
  // Writes the new rows in one transaction and queues their videos for
  // description; their outcomes stay kRetry when that failed.
  void RecordFresh(std::vector<FreshFile>& fresh, std::vector<ImportOutcome>& outcomes);
  // Ends or extends the description queue's pause, logging a failure with the next try.
  void NoteSyncResult(bool described);
  // Reads the file's record, its fingerprint taken from the memo when the
  // album sync just read it; false (logged) when it cannot be read or
  // fingerprinted, so that it stays pending and is offered again.
  bool ReadMediaFile(const std::string& path, MediaFile& out);
  // Stops the workers and closes the connection. REQUIRES: lifecycle_mutex_ held.
  void CloseDatabaseLocked();
  // The life-cycle steps. REQUIRES: lifecycle_mutex_ held.
  bool OpenDatabaseLocked(const std::string& path);
  bool CreateDatabaseLocked(const std::string& path);
  bool OpenOrCreateDatabaseLocked(const std::string& path);
  // Moves the file at `path` aside (`why` says why, in the WARN), creates a
  // new library there and stores in it the watch folders that could be
  // read from the old file, to be scanned afresh. When none could be read an
  // ERROR names the old file, unless `folders_kept_elsewhere` (the reopened
  // listener stores the importer's own list). REQUIRES: lifecycle_mutex_ held.
  bool ReplaceLibraryLocked(const std::string& path, const std::string& why, const std::string& detail,
                            bool folders_kept_elsewhere);

  // ---- a library.db that is gone (library_reopen.cc) ----
  // Whether the open database may be written: false without one, and false
  // once its file was found no longer at its path (deleted or replaced),
  // which is logged once and hands the reopening to the keeper.
  // REQUIRES: mutex_ held.
  [[nodiscard]] bool WritableLocked();
  // A statement found the open file damaged (SQLITE_NOTADB, SQLITE_CORRUPT,
  // a lasting SQLITE_IOERR): logged once, no more writes, and the keeper
  // puts the file aside and creates the library again. REQUIRES: mutex_ held.
  void NoteDamagedLocked(int rc);
  // The same, from another connection to the database of `generation`
  // (nothing when another database was opened since). REQUIRES: mutex_ not held.
  void NoteDamaged(uint64_t generation, int rc);
  // Makes `db` the open connection. REQUIRES: lifecycle_mutex_ and mutex_ held.
  void AdoptConnectionLocked(SqliteConnection db, const std::string& path);
  // On the keeper's thread: closes a database found gone, opens or creates
  // the library at its path again and tells the listener.
  void ReopenGoneDatabase();
  void StartKeeper();
  void StopKeeper();
  // Checkpoints the WAL into library.db. REQUIRES: mutex_ held.
  void CheckpointLocked();
  [[nodiscard]] SteadyTime SteadyNow() const { return clock_.Now(); }

  // ---- upload checker (library_workers.cc) ----
  // One pass over the cloud's transfer list.
  void CheckTransfers();
  void CheckTransfer(const FileTransferInfo& transfer);
  // A new upload task for the transfer, when library.db holds its file.
  void CreateUploadTask(const FileTransferInfo& transfer);
  // The file at `path`, when library.db has a row with this path and the
  // file's present size and fingerprint (read from the file as it is
  // opened for an upload); null otherwise.
  [[nodiscard]] std::shared_ptr<CheckedUploadFile> CheckUploadFile(const std::string& path);
  void RetryStartEncoding(int id);
  // Whether the task's attempt ended because its file was not the one the
  // checker saw.
  [[nodiscard]] bool RefusedAtStart(int taskId);
  // Removes a task because of the cloud's state: the cloud is not told
  // "Cancelled".
  void RemoveTaskQuietly(int id);
  [[nodiscard]] bool StartEncoding(int id);
  [[nodiscard]] LibraryManagerDelegate* delegate() const { return delegate_.load(); }

  // On the album thread: the album sync of a directory OnDirAdded queued.
  void SyncQueuedAlbumDir(const std::string& directory, const std::function<bool()>& stopping);

  // What the description queue asks of the library: recognition and the cloud call.
  class Describer : public VideoDescriber {
   public:
    explicit Describer(LibraryManager& library) : library_(library) {}
    bool CanDescribe() override;
    bool ReadFile(MediaFile& row) override;
    DescribeResult Describe(const MediaFile& row, std::string& reason) override;

   private:
    LibraryManager& library_;
  };

  // What album syncing asks of the library: track descriptions and the
  // recent list.
  class AlbumSink : public AlbumSyncSink {
   public:
    explicit AlbumSink(LibraryManager& library) : library_(library) {}
    bool GetMediaInfo(const std::string& path, MediaInfo& out) override;
    void OnAlbumSynced(const std::string& album, const std::string& syncTime) override;
    bool ReadTags(const std::string& path, AudioTags& out) override;

   private:
    LibraryManager& library_;
  };

  // Constant after construction.
  CloudManager& cloud_;
  UploadManager& uploads_;
  PatternManager& patterns_;

  // The pauses of the upload checker and the transfer ledger, and of the
  // description queue; set before any worker runs.
  SteadyClock clock_;
  SteadyClock description_clock_;

  std::atomic<bool> initialised_{false};
  std::atomic<LibraryManagerDelegate*> delegate_;
  // Set while the workers stop: a recognition in progress ends at once.
  std::atomic<bool> recognition_stop_{false};

  // The keeper's thread reopens a library.db found gone; keeper_ wakes it.
  const std::shared_ptr<DatabaseKeeper> keeper_;  // constant after construction
  std::mutex keeper_mutex_;                       // never taken by the keeper itself
  std::unique_ptr<Thread> keeper_thread_;         // guarded by keeper_mutex_
  std::mutex listener_mutex_;
  ReopenedListener reopened_listener_;  // guarded by listener_mutex_

  // Serialises opening, creating, closing, Init and Shutdown.
  std::mutex lifecycle_mutex_;
  std::unique_ptr<Thread> checker_thread_;  // guarded by lifecycle_mutex_
  // The open database's description queue, and its store (which the queue borrows).
  std::unique_ptr<LibraryDescriptionStore> description_store_;  // guarded by lifecycle_mutex_

  // The checker's times (none: not yet in this process); touched by the
  // checker's thread only, kept across openings so that a new checker keeps
  // the old one's spacing.
  std::optional<SteadyTime> last_tick_;
  std::optional<SteadyTime> last_fetch_;
  RetryBackoff fetch_backoff_{DescriptionQueue::kFirstRetry, DescriptionQueue::kMaxRetry};
  FailureLog fetch_failures_{"[LibraryManager] the transfer list is read again"};

  TransferLedger ledger_;  // its own mutex
  // The watch folders below which users' files are opened; its own mutex,
  // taken under mutex_ when a database is opened.
  UserFiles user_files_;

  std::mutex quiet_mutex_;
  std::set<int> quiet_removals_;  // guarded by quiet_mutex_; removals the cloud is not told of

  mutable std::mutex mutex_;
  SqliteConnection db_;        // guarded by mutex_
  std::string database_path_;  // guarded by mutex_
  uint64_t generation_ = 0;    // guarded by mutex_; one more per opened database
  uint64_t gone_generation_ = 0;  // guarded by mutex_; the database found gone (0: none)
  bool gone_damaged_ = false;     // guarded by mutex_; found damaged in place rather than gone
  std::string gone_reason_;       // guarded by mutex_; SQLite's word for the damage

  std::shared_ptr<DescriptionQueue> descriptions_;  // guarded by mutex_; set while a database is open
  FingerprintMemo fingerprints_;                      // its own mutex
  // Help ExamineChunk read files; threads start on first use.
  WorkerPool readers_{kFileReaders - 1, "import reader"};

  mutable std::mutex recent_mutex_;
  std::deque<RecentSyncedItem> recent_;  // guarded by recent_mutex_; newest first

  Describer describer_{*this};
  AlbumSink album_sink_{*this};
  AlbumSync album_sync_{cloud_, album_sink_};  // its own mutex
  // Last, so that its thread ends before anything it uses goes.
  AlbumSyncQueue album_queue_{[this](const std::string& directory, const std::function<bool()>& stopping) {
    SyncQueuedAlbumDir(directory, stopping);
  }};
};

}  // namespace LURNA
