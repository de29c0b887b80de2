// A library.db that is gone or unusable: damaged files moved aside, a file
// deleted or replaced while open noticed at the next write, and the library
// opened or created again on the keeper's thread.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <utility>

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
  kNotALibrary,  // no SQLite database, or one without the library's tables
  kUnusable,     // cannot be read now (permissions, locks, I/O): left alone
};

bool IsNotADatabase(int error) { return error == SQLITE_NOTADB || error == SQLITE_CORRUPT; }

// Whether the file begins as every SQLite database does. A file that does
// not is judged without SQLite, which would touch a WAL lying beside it.
bool HasSqliteHeader(const std::string& path) {
  static constexpr char kHeader[] = "SQLite format 3";  // with its terminating zero: 16 bytes
  char head[sizeof kHeader] = {};
  std::ifstream file(path, std::ios::binary);
  return file.read(head, sizeof head) && std::equal(head, head + sizeof head, kHeader);
}

Probe ProbeLibrary(const std::string& path) {
  std::error_code ec;
  if (fs::is_regular_file(path, ec) && !HasSqliteHeader(path)) return Probe::kNotALibrary;
  SqliteConnection db;
  int error = SQLITE_OK;
  if (!OpenSqliteDatabase(path, db, false, &error))
    return IsNotADatabase(error) ? Probe::kNotALibrary : Probe::kUnusable;
  const int tables = LibrarySchemaTables(db, &error);
  if (tables < 0) return IsNotADatabase(error) ? Probe::kNotALibrary : Probe::kUnusable;
  return tables == kLibraryTables ? Probe::kLibrary : Probe::kNotALibrary;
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
  switch (ProbeLibrary(path)) {
    case Probe::kLibrary:
      return OpenDatabaseLocked(path);
    case Probe::kUnusable:
      LU_LOG(ERROR, "cannot open database! %s", LogEscape(path).c_str());
      return false;
    case Probe::kNotALibrary:
      break;
  }
  const std::string aside = MoveDatabaseAside(path);
  if (aside.empty()) {
    LU_LOG(ERROR, "[LibraryManager] %s holds no library and cannot be moved aside", LogEscape(path).c_str());
    return false;
  }
  LU_LOG(WARN, "[LibraryManager] %s holds no library: kept as %s, a new library is created", LogEscape(path).c_str(),
         LogEscape(aside).c_str());
  return CreateDatabaseLocked(path);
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
  keeper_->Wake();
  return false;
}

void LibraryManager::ReopenGoneDatabase() {
  {
    std::lock_guard lock(lifecycle_mutex_);
    std::string path;
    {
      std::lock_guard db_lock(mutex_);
      // Closed or replaced by another opening since: nothing to do.
      if (!db_ || gone_generation_ != generation_) return;
      path = database_path_;
    }
    CloseDatabaseLocked();
    // The closed connection could not fold its WAL into a file that is gone:
    // what is left at the path belongs to that file and must never be
    // replayed into whatever stands there now.
    for (const char* suffix : kJournalSuffixes) {
      std::error_code ec;
      if (fs::exists(path + suffix, ec)) {
        LU_LOG(WARN, "[LibraryManager] %s%s of the gone library is kept as %s.gone%s", LogEscape(path).c_str(), suffix,
               LogEscape(path).c_str(), suffix);
      }
    }
    MoveJournalFiles(path, path + ".gone");
    if (!OpenOrCreateDatabaseLocked(path)) {
      LU_LOG(ERROR, "[LibraryManager] the library %s cannot be opened or created again", LogEscape(path).c_str());
      return;
    }
  }
  ReopenedListener listener;
  {
    std::lock_guard lock(listener_mutex_);
    listener = reopened_listener_;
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
