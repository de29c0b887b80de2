#include "library/library_manager.h"

#include <sqlite3.h>

#include "cloud/cloud_manager.h"
#include "foundation/file_utils.h"
#include "foundation/log_escape.h"
#include "foundation/logger.h"
#include "foundation/no_destructor.h"
#include "foundation/thread.h"
#include "foundation/time_utils.h"
#include "library/library_database.h"
#include "library/library_workers.h"
#include "library/pattern_manager.h"
#include "media/media_file_types.h"
#include "platform/files.h"
#include "transfer/upload_manager.h"

namespace LURNA {

LibraryManager& LibraryManager::GetInstance() {
  static NoDestructor<LibraryManager> instance(CloudManager::GetInstance(), UploadManager::Instance(),
                                               PatternManager::GetInstance());
  return *instance;
}

std::unique_ptr<LibraryManager> LibraryManager::CreateForTest(CloudManager& cloud, UploadManager& uploads,
                                                              PatternManager& patterns) {
  return std::unique_ptr<LibraryManager>(new LibraryManager(cloud, uploads, patterns));
}

LibraryManager::LibraryManager(CloudManager& cloud, UploadManager& uploads, PatternManager& patterns)
    : cloud_(cloud),
      uploads_(uploads),
      patterns_(patterns),
      delegate_(this),
      keeper_(std::make_shared<DatabaseKeeper>(*this)) {}

LibraryManager::~LibraryManager() {
  StopKeeper();
  CloseDatabase();
  if (initialised_) uploads_.SetDelegate(nullptr);
}

bool LibraryManager::Init() {
  {
    std::lock_guard lock(lifecycle_mutex_);
    RouteSqliteLog();
    sqlite3_initialize();
    uploads_.SetDelegate(this);
    initialised_ = true;
  }
  StartKeeper();
  return true;
}

void LibraryManager::Shutdown() {
  // The keeper may be reopening the database: it ends first.
  StopKeeper();
  album_queue_.Stop();
  std::lock_guard lock(lifecycle_mutex_);
  CloseDatabaseLocked();
  // SQLite itself stays initialised: the library holds no connection now, and
  // a later Init finds it ready.
  initialised_ = false;
}

bool LibraryManager::OpenDatabase(const std::string& path) {
  std::lock_guard lock(lifecycle_mutex_);
  return OpenDatabaseLocked(path);
}

bool LibraryManager::OpenDatabaseLocked(const std::string& path) {
  CloseDatabaseLocked();
  SqliteConnection db;
  if (!OpenSqliteDatabase(path, db, false)) {
    LU_LOG(ERROR, "cannot open database! %s", LogEscape(path).c_str());
    return false;
  }
  {
    std::lock_guard db_lock(mutex_);
    AdoptConnectionLocked(std::move(db), path);
  }
  delegate()->OnDatabaseOpened(path);
  return true;
}

void LibraryManager::AdoptConnectionLocked(SqliteConnection db, const std::string& path) {
  db_ = std::move(db);
  // Every use of db_ holds mutex_, so the listener runs under it.
  db_.SetDamageListener([this](int rc) { NoteDamagedLocked(rc); });
  database_path_ = path;
  ++generation_;
  // The folders below which its files are opened one component at a time.
  std::vector<WatchFolder> folders;
  SelectWatchFolders(folders, db_);
  std::vector<std::string> paths;
  for (const WatchFolder& folder : folders) paths.push_back(folder.path);
  user_files_.SetFolders(paths);
}

bool LibraryManager::CreateDatabase(const std::string& path) {
  std::lock_guard lock(lifecycle_mutex_);
  return CreateDatabaseLocked(path);
}

bool LibraryManager::OpenOrCreateDatabase(const std::string& path) {
  std::lock_guard lock(lifecycle_mutex_);
  return OpenOrCreateDatabaseLocked(path);
}

bool LibraryManager::CreateDatabaseLocked(const std::string& path) {
  CloseDatabaseLocked();
  LU_LOG(LOG, "Creating database file: %s", LogEscape(path).c_str());
  if (Exists(path)) {
    LU_LOG(WARN, "dbfile already exists! %s", LogEscape(path).c_str());
    // When the .bak is taken, the existing file stays and the schema step
    // below fails on it: nothing of it is replaced.
    if (Rename(path, path + ".bak")) MoveJournalFiles(path, path + ".bak");
  }
  if (!Exists(path)) {
    // A WAL without its database would be replayed into the new file.
    RemoveJournalFiles(path);
    if (std::error_code ec = platform::CreateOwnerOnlyFile(path)) {
      LU_LOG(ERROR, "Cannot open database for create! %s", LogEscape(path).c_str());
      return false;
    }
  }
  SqliteConnection db;
  if (!OpenSqliteDatabase(path, db, true)) {
    LU_LOG(ERROR, "Cannot open database for create! %s", LogEscape(path).c_str());
    return false;
  }
  if (!CreateSchema(db)) return false;
  {
    std::lock_guard db_lock(mutex_);
    AdoptConnectionLocked(std::move(db), path);
  }
  delegate()->OnDatabaseCreated(path);
  delegate()->OnDatabaseOpened(path);
  return true;
}

void LibraryManager::CloseDatabase() {
  std::lock_guard lock(lifecycle_mutex_);
  CloseDatabaseLocked();
}

void LibraryManager::CloseDatabaseLocked() {
  // The import's file readers hold no thread while no library is open.
  readers_.JoinAll();
  if (!IsDatabaseOpen()) return;
  album_queue_.Stop();
  // The workers stop first (the description pass looks for the stop between
  // rows, a sender's recognition at once), so that no worker is left with a
  // connection that is going away.
  std::shared_ptr<DescriptionQueue> descriptions;
  {
    std::lock_guard db_lock(mutex_);
    descriptions = std::move(descriptions_);
  }
  if (descriptions) {
    LU_LOG(LOG, "Stopping syncing thread ...");
    recognition_stop_ = true;
    descriptions->Stop();
    descriptions.reset();
    recognition_stop_ = false;
  }
  description_store_.reset();
  if (checker_thread_) {
    LU_LOG(LOG, "Stopping uploading checker thread ...");
    checker_thread_->Stop();
    checker_thread_.reset();
  }
  std::string path;
  {
    std::lock_guard db_lock(mutex_);
    CheckpointLocked();
    db_.reset();
    path.swap(database_path_);
  }
  delegate()->OnDatabaseClosed(path);
}

void LibraryManager::CheckpointLocked() {
  if (!db_ || gone_generation_ == generation_) return;
  // Closing the last connection checkpoints too; doing it here first keeps
  // every row in library.db whatever else still has the file open.
  int log = 0;
  int copied = 0;
  const int rc = sqlite3_wal_checkpoint_v2(db_.get(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, &log, &copied);
  if (rc != SQLITE_OK) {
    LU_LOG(WARN, "[LibraryManager] checkpoint of %s at close: %s (%d of %d frames)", LogEscape(database_path_).c_str(),
           SqliteError(db_.get()).c_str(), copied, log);
  }
}

std::string LibraryManager::GetDatabasePath() const {
  std::lock_guard lock(mutex_);
  return database_path_;
}

bool LibraryManager::IsDatabaseOpen() const {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(db_);
}

// ---- watch folders ----

void LibraryManager::GetWatchFolders(std::vector<WatchFolder>& out) {
  std::lock_guard lock(mutex_);
  if (!db_) {
    LU_LOG(ERROR, "No open database!");
    return;
  }
  SelectWatchFolders(out, db_);
}

bool LibraryManager::GetWatchFolder(const std::string& path, WatchFolder& out) {
  std::lock_guard lock(mutex_);
  if (!db_) {
    LU_LOG(ERROR, "No open database!");
    return false;
  }
  return SelectWatchFolder(path, out, db_) == RowRead::kFound;
}

bool LibraryManager::AddWatchFolder(const WatchFolder& folder) {
  if (!Exists(folder.path)) {
    LU_LOG(ERROR, "Path '%s' doesn't exist!", LogEscape(folder.path).c_str());
    return false;
  }
  std::lock_guard lock(mutex_);
  if (!WritableLocked()) {
    LU_LOG(ERROR, "No open database!");
    return false;
  }
  WatchFolder existing;
  switch (SelectWatchFolder(folder.path, existing, db_)) {
    case RowRead::kFound:
      break;
    case RowRead::kMissing:
      if (!InsertWatchFolderSql(folder, db_)) return false;
      break;
    case RowRead::kFailed:
      return false;
  }
  user_files_.AddFolder(folder.path);
  return true;
}

bool LibraryManager::DeleteWatchFolder(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (!WritableLocked()) {
    LU_LOG(ERROR, "No open database!");
    return false;
  }
  if (path.empty() || !DeleteWatchFolderSql(path, db_)) return false;
  user_files_.RemoveFolder(path);
  return true;
}

bool LibraryManager::SetWatchFolderStatus(const std::string& path, const std::string& status) {
  std::lock_guard lock(mutex_);
  return WritableLocked() && SetStatusSql(path, status, db_);
}

bool LibraryManager::SetWatchFolderScanTime(const std::string& path, const std::string& scanTime) {
  std::lock_guard lock(mutex_);
  return WritableLocked() && SetScanTimeSql(path, scanTime, db_);
}

bool LibraryManager::AddImportedCount(const std::string& path, int count) {
  std::lock_guard lock(mutex_);
  return WritableLocked() && AddImportedCountSql(path, count, db_);
}

bool LibraryManager::SetWatchFolderCounts(const std::string& path, int total, int imported, int unknown) {
  std::lock_guard lock(mutex_);
  return WritableLocked() && SetWatchFolderCountsSql(path, total, imported, unknown, db_);
}

// ---- queries ----

bool LibraryManager::GetSyncedFiles(std::vector<MediaFile>& out, int64_t offset, int64_t limit) {
  std::lock_guard lock(mutex_);
  return SelectSyncedFiles(out, offset, limit, db_);
}

bool LibraryManager::GetUploadingFiles(std::vector<MediaFile>& out, int64_t offset, int64_t limit) {
  std::lock_guard lock(mutex_);
  return SelectUploadingFiles(out, offset, limit, db_);
}

bool LibraryManager::GetLibraryCounts(JsonObject& out) {
  std::lock_guard lock(mutex_);
  if (!db_) return false;
  out.SetInt("total", QueryInt("SELECT count(*) FROM media_files", db_));
  out.SetInt("num_synced", QueryInt("SELECT count(*) FROM media_files WHERE synced = 1", db_));
  out.SetInt("num_uploaded", QueryInt("SELECT count(*) FROM media_files WHERE uploaded = 1", db_));
  out.SetInt("num_uploading", QueryInt("SELECT count(*) FROM media_files WHERE uploading = 1", db_));
  return true;
}

// ---- the manager's own delegate ----

void LibraryManager::OnLibraryFileAdded(const MediaFile& file) {
  LU_LOG(DEBUG, "File '%s' is added to library!", LogEscape(file.filepath).c_str());
}

void LibraryManager::OnLibraryFileDeleted(const MediaFile& file) {
  LU_LOG(DEBUG, "File '%s' is deleted from library!", LogEscape(file.filepath).c_str());
}

void LibraryManager::OnFileSync(const std::string& path) { LU_LOG(DEBUG, " [SYNC] File: %s", LogEscape(path).c_str()); }

void LibraryManager::OnFileSynced(const MediaFile& file) {
  LU_LOG(DEBUG, "File '%s' is synced to LuCloud!", LogEscape(file.filepath).c_str());
}

void LibraryManager::OnFileUploaded(const MediaFile& file) {
  LU_LOG(DEBUG, "File '%s' is uploaded to LuCloud!", LogEscape(file.filepath).c_str());
}

void LibraryManager::OnDatabaseOpened(const std::string& path) {
  LU_LOG(DEBUG, "Database '%s' is opened", LogEscape(path).c_str());
  // Facts of the previous library's files are of no use to this one.
  fingerprints_.Clear();
  LU_LOG(LOG, "Starting syncing thread ...");
  // A new queue per database: a row queued for the previous one by an import
  // that was under way goes, and so does its pause.
  uint64_t generation = 0;
  {
    std::lock_guard db_lock(mutex_);
    generation = generation_;
  }
  description_store_ = std::make_unique<LibraryDescriptionStore>(
      path, [this, generation](int rc) { NoteDamaged(generation, rc); },
      [this](const MediaFile& sent, bool imported) {
        // A row the importer just recorded is told by its path; rows read
        // from library.db at the opening as a whole.
        if (imported) {
          delegate()->OnFileSync(sent.filepath);
        } else {
          delegate()->OnFileSynced(sent);
        }
      });
  auto descriptions = std::make_shared<DescriptionQueue>(describer_, *description_store_, description_clock_);
  std::vector<MediaFile> unsynced;
  {
    std::lock_guard db_lock(mutex_);
    descriptions_ = descriptions;
    (void)SelectUnsyncedFiles(unsynced, db_);
  }
  // Rows beyond the queue's capacity are read again once it ran empty.
  descriptions->Load(unsynced);
  if (!descriptions->Start()) LU_LOG(ERROR, "[LibraryManager] cannot start the description queue's thread");
  LU_LOG(LOG, "Starting uploading checker ...");
  checker_thread_ = std::make_unique<Thread>("upload checker", std::make_shared<UploadChecker>(*this));
  checker_thread_->Start();
}

void LibraryManager::OnDatabaseClosed(const std::string& path) {
  LU_LOG(DEBUG, "Database '%s' is closed", LogEscape(path).c_str());
}

void LibraryManager::OnDatabaseCreated(const std::string& path) {
  LU_LOG(DEBUG, "Database '%s' is created", LogEscape(path).c_str());
}

}  // namespace LURNA
