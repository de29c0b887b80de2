/*
 * Feeds the description queue from the library database and records there what has been described.
 * Reads hand over unsynced rows. MarkSynced writes the described content and the synced mark in
 * one transaction, and a failed write returns before the listener is called. Calls share one
 * lazily opened connection.
 */
#include "library/description_store.h"

#include <utility>

#include "foundation/log_escape.h"
#include "foundation/logger.h"
#include "foundation/time_utils.h"
#include "library/library_database.h"

namespace LURNA {

LibraryDescriptionStore::LibraryDescriptionStore(std::string database_path, SqliteConnection::DamageListener damaged,
                                                 SyncedListener synced)
    : database_path_(std::move(database_path)), damaged_(std::move(damaged)), synced_(std::move(synced)) {}

bool LibraryDescriptionStore::Connected() {
  if (db_) return true;
  // A failed open is remembered for the life of the store, so later calls neither retry nor log
  // again.
  if (open_failed_) return false;
  if (!OpenSqliteDatabase(database_path_, db_, false)) {
    open_failed_ = true;
    LU_LOG(ERROR, "[ERROR] cannot open database in FileSyncTaskWorker! dbfile: %s", LogEscape(database_path_).c_str());
    return false;
  }
  // Attached after the open, so a file that cannot be opened is logged but not told to damaged_.
  db_.SetDamageListener(damaged_);
  return true;
}

bool LibraryDescriptionStore::SelectUnsynced(std::vector<MediaFile>& out) {
  return Connected() && SelectUnsyncedFiles(out, db_);
}

bool LibraryDescriptionStore::IsSynced(int id) { return Connected() && IsMediaFileSynced(id, db_); }

void LibraryDescriptionStore::MarkSynced(const MediaFile& sent, bool imported) {
  if (Connected()) {
    // The row says what the cloud was told, also of a file read again.
    SqliteTransaction transaction(db_);
    // The chain stops at the first failure, so Commit runs only after both updates have succeeded.
    if (!transaction.ok() || !UpdateMediaFileContent(sent.id, sent, db_) ||
        !SetMediaFileSynced(sent.id, NowUtc(), db_) || !transaction.Commit()) {
      // Left unsynced: described again, at least once.
      LU_LOG(ERROR, "[ERROR] cannot update synced_time in db! id: %d", sent.id);
      return;
    }
  }
  if (synced_) synced_(sent, imported);
}

}  // namespace LURNA
