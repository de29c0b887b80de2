// A library.db that is gone or unusable: damaged files moved aside, a file
// deleted or replaced while open noticed at the next write, and the library
// opened or created again on the keeper's thread.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>
#include <vector>

#include "foundation/file_utils.h"
#include "foundation/log_escape.h"
#include "foundation/logger.h"
#include "foundation/thread.h"
#include "library/library_database.h"
#include "library/library_manager.h"
#include "library/library_workers.h"

namespace fs = std::filesystem;

namespace LURNA {
namespace {

// How many names MoveDatabaseAside tries before giving up.
constexpr int kAsideNames = 1000;

enum class Probe {
  kLibrary,
  kNotALibrary,  // read, and no SQLite database or one without the library's tables
  kUnusable,     // cannot be read now (permissions, locks, I/O): left alone
};

struct ProbeResult {
  Probe probe = Probe::kUnusable;
  std::string reason;  // why, for kNotALibrary and kUnusable
};

bool IsNotADatabase(int error) { return error == SQLITE_NOTADB || error == SQLITE_CORRUPT; }

enum class Header { kSqlite, kOther, kUnreadable };

// Whether the file begins as every SQLite database does. A file that does
// not is judged without SQLite, which would touch a WAL lying beside it. A
// file that cannot be opened or read says nothing about its content.
Header ReadHeader(const std::string& path, std::string* reason) {
  static constexpr char kHeader[] = "SQLite format 3";  // with its terminating zero: 16 bytes
  char head[sizeof kHeader] = {};
  errno = 0;
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open()) {
    *reason = std::string("cannot be opened: ") + std::strerror(errno != 0 ? errno : EIO);
    return Header::kUnreadable;
  }
  file.read(head, sizeof head);
  if (file.bad()) {
    *reason = "cannot be read";
    return Header::kUnreadable;
  }
  // A short file (the empty file of a failed creation) was read to its end.
  if (file.gcount() == static_cast<std::streamsize>(sizeof head) && std::equal(head, head + sizeof head, kHeader)) {
    return Header::kSqlite;
  }
  *reason = "no SQLite database";
  return Header::kOther;
}

ProbeResult ProbeLibrary(const std::string& path) {
  std::error_code ec;
  std::string reason;
  if (fs::is_regular_file(path, ec)) {
    switch (ReadHeader(path, &reason)) {
      case Header::kSqlite:
        break;
      case Header::kOther:
        return {Probe::kNotALibrary, reason};
      case Header::kUnreadable:
        return {Probe::kUnusable, reason};
    }
  }
  SqliteConnection db;
  int error = SQLITE_OK;
  if (!OpenSqliteDatabase(path, db, false, &error)) {
    return {IsNotADatabase(error) ? Probe::kNotALibrary : Probe::kUnusable, sqlite3_errstr(error)};
  }
  const int tables = LibrarySchemaTables(db, &error);
  if (tables < 0) return {IsNotADatabase(error) ? Probe::kNotALibrary : Probe::kUnusable, sqlite3_errstr(error)};
  if (tables != kLibraryTables) return {Probe::kNotALibrary, "a database without the library's tables"};
  return {Probe::kLibrary, {}};
}

// What can be read of the watch folders stored in the file at `path`;
// nothing when not even the table could be read. Read-only: the file is on
// its way aside.
std::optional<std::vector<WatchFolder>> ReadStoredWatchFolders(const std::string& path) {
  std::string reason;
  if (ReadHeader(path, &reason) != Header::kSqlite) return std::nullopt;
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr);
  SqliteConnection db(raw);
  if (rc != SQLITE_OK) return std::nullopt;
  sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
  std::vector<WatchFolder> folders;
  // Rows read before a damaged page are kept: they are what can be saved.
  if (!SelectWatchFolders(folders, db) && folders.empty()) return std::nullopt;
  return folders;
}

}  // namespace

void MoveJournalFiles(const std::string& from, const std::string& to) {
  for (const char* suffix : kJournalSuffixes) {
    std::error_code ec;
    if (!fs::exists(from + suffix, ec)) continue;
    fs::rename(from + suffix, to + suffix, ec);
    if (ec) RemoveJournalFiles(from);
  }
}

void RemoveJournalFiles(const std::string& path) {
  for (const char* suffix : kJournalSuffixes) {
    std::error_code ec;
    if (!fs::exists(path + suffix, ec)) continue;
    LU_LOG(WARN, "[LibraryManager] removing %s%s: it belongs to no database", LogEscape(path).c_str(), suffix);
    fs::remove(path + suffix, ec);
  }
}

std::string MoveDatabaseAside(const std::string& path) {
  for (int n = 0; n < kAsideNames; ++n) {
    const std::string aside = path + ".bad" + (n == 0 ? "" : "." + std::to_string(n));
    if (Exists(aside)) continue;
    if (!Rename(path, aside)) continue;  // taken meanwhile, or the move failed
    MoveJournalFiles(path, aside);
    return aside;
  }
  return {};
}

void LibraryManager::DatabaseKeeper::DoTask() {
  try {
    manager_.ReopenGoneDatabase();
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "[LibraryManager] error while opening the library again: %s", LogEscape(e.what()).c_str());
  }
  SetNextPause(kUntilWoken);
}

bool LibraryManager::OpenOrCreateDatabaseLocked(const std::string& path) {
  CloseDatabaseLocked();
  if (!Exists(path)) return CreateDatabaseLocked(path);
  const ProbeResult probe = ProbeLibrary(path);
  switch (probe.probe) {
    case Probe::kLibrary:
      return OpenDatabaseLocked(path);
    case Probe::kUnusable:
      // It may pass (a permission put right, a lock let go): the file is
      // the user's library and stays where it is.
      LU_LOG(ERROR, "cannot open database! %s: %s; the library is not available, the file is left as it is",
             LogEscape(path).c_str(), LogEscape(probe.reason).c_str());
      return false;
    case Probe::kNotALibrary:
      break;
  }
  return ReplaceLibraryLocked(path, "holds no library", probe.reason, false);
}

bool LibraryManager::ReplaceLibraryLocked(const std::string& path, const std::string& why, const std::string& detail,
                                          bool folders_kept_elsewhere) {
  const std::optional<std::vector<WatchFolder>> folders = ReadStoredWatchFolders(path);
  const std::string aside = MoveDatabaseAside(path);
  if (aside.empty()) {
    LU_LOG(ERROR, "[LibraryManager] %s %s and cannot be moved aside", LogEscape(path).c_str(), why.c_str());
    return false;
  }
  LU_LOG(WARN, "[LibraryManager] %s %s: kept as %s, a new library is created (%s)", LogEscape(path).c_str(),
         why.c_str(), LogEscape(aside).c_str(), detail.c_str());
  if (!CreateDatabaseLocked(path)) return false;
  if (!folders) {
    if (!folders_kept_elsewhere) {
      LU_LOG(ERROR, "[LibraryManager] the watch folder list could not be recovered: the old library is kept as %s",
             LogEscape(aside).c_str());
    }
    return true;
  }
  size_t stored = 0;
  {
    std::lock_guard db_lock(mutex_);
    for (const WatchFolder& old : *folders) {
      if (old.status == WatchFolderStatus::kDeleted || old.path.empty()) continue;
      // The new library holds none of the folder's files: it is scanned afresh.
      WatchFolder folder;
      folder.path = old.path;
      folder.type = old.type;
      folder.status = WatchFolderStatus::kWatching;
      folder.scan_time = "0";
      folder.update_time = "0";
      WatchFolder existing;
      if (SelectWatchFolder(folder.path, existing, db_) == RowRead::kFound || InsertWatchFolderSql(folder, db_)) {
        user_files_.AddFolder(folder.path);
        ++stored;
      }
    }
  }
  LU_LOG(WARN, "[LibraryManager] %zu of %zu watch folders recovered from %s into the new library", stored,
         folders->size(), LogEscape(aside).c_str());
  return true;
}

void LibraryManager::SetReopenedListener(ReopenedListener listener) {
  std::lock_guard lock(listener_mutex_);
  reopened_listener_ = std::move(listener);
}

bool LibraryManager::WritableLocked() {
  if (!db_ || gone_generation_ == generation_) return false;
  int moved = 0;
  // Whether the path still names the file this connection has open.
  if (sqlite3_file_control(db_.get(), "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK || moved == 0) return true;
  LU_LOG(WARN, "[LibraryManager] %s was deleted or replaced while open: the library is opened or created again",
         LogEscape(database_path_).c_str());
  gone_generation_ = generation_;
  gone_damaged_ = false;
  keeper_->Wake();
  return false;
}

void LibraryManager::NoteDamagedLocked(int rc) {
  if (!db_ || gone_generation_ == generation_) return;
  LU_LOG(ERROR, "[LibraryManager] %s is damaged (%s): it is kept aside and a new library is created",
         LogEscape(database_path_).c_str(), sqlite3_errstr(rc));
  gone_generation_ = generation_;
  gone_damaged_ = true;
  gone_reason_ = sqlite3_errstr(rc);
  keeper_->Wake();
}

void LibraryManager::NoteDamaged(uint64_t generation, int rc) {
  std::lock_guard lock(mutex_);
  if (generation == generation_) NoteDamagedLocked(rc);
}

void LibraryManager::ReopenGoneDatabase() {
  ReopenedListener listener;
  {
    std::lock_guard lock(listener_mutex_);
    listener = reopened_listener_;
  }
  {
    std::lock_guard lock(lifecycle_mutex_);
    std::string path;
    bool damaged = false;
    std::string damage;
    {
      std::lock_guard db_lock(mutex_);
      // Closed or replaced by another opening since: nothing to do.
      if (!db_ || gone_generation_ != generation_) return;
      path = database_path_;
      damaged = gone_damaged_;
      damage = gone_reason_;
    }
    CloseDatabaseLocked();
    if (damaged) {
      // Damaged in place: the file goes aside with its journal, whatever a
      // probe would make of it now. The listener's folders are stored again.
      if (!ReplaceLibraryLocked(path, "is damaged", damage, static_cast<bool>(listener))) {
        LU_LOG(ERROR, "[LibraryManager] the library %s cannot be created again", LogEscape(path).c_str());
        return;
      }
    } else {
      // The closed connection could not fold its WAL into a file that is
      // gone: what is left at the path belongs to that file and must never
      // be replayed into whatever stands there now.
      for (const char* suffix : kJournalSuffixes) {
        std::error_code ec;
        if (fs::exists(path + suffix, ec)) {
          LU_LOG(WARN, "[LibraryManager] %s%s of the gone library is kept as %s.gone%s", LogEscape(path).c_str(),
                 suffix, LogEscape(path).c_str(), suffix);
        }
      }
      MoveJournalFiles(path, path + ".gone");
      if (!OpenOrCreateDatabaseLocked(path)) {
        LU_LOG(ERROR, "[LibraryManager] the library %s cannot be opened or created again", LogEscape(path).c_str());
        return;
      }
    }
  }
  if (listener) listener();
}

void LibraryManager::StartKeeper() {
  std::lock_guard lock(keeper_mutex_);
  if (keeper_thread_) return;
  keeper_thread_ = std::make_unique<Thread>("library keeper", keeper_);
  keeper_thread_->Start();
}

void LibraryManager::StopKeeper() {
  std::lock_guard lock(keeper_mutex_);
  if (!keeper_thread_) return;
  keeper_thread_->Stop();
  keeper_thread_.reset();
}

}  // namespace LURNA
