/*
 * Holds the SQL of the library database: it opens the file, creates the tables, and reads and
 * writes the rows of media files and watch folders. A connection comes from OpenSqliteDatabase;
 * LibrarySchemaTables tells whether the tables exist and CreateSchema makes them, which has to
 * happen before the row functions can work. Those keep no state between calls and mostly share one
 * path: prepare on the given connection, bind by name, step, and turn the result code into a
 * return value. Failures are returned, not thrown, usually with a log line.
 */
#include "library/library_database.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "foundation/log_escape.h"
#include "foundation/logger.h"

namespace LURNA {
namespace {

// Run in this order by CreateSchema: the indexes and the settings row need their tables first.
// There is no IF NOT EXISTS, so a table that is already there makes the run fail. The index on
// filepath is not unique; keeping duplicates out is the work of the insert functions.
constexpr const char* kSchema[] = {
    "CREATE TABLE media_files (id INTEGER PRIMARY KEY AUTOINCREMENT, media_id INTEGER DEFAULT NULL, "
    "meta_id INTEGER DEFAULT NULL, filepath TEXT, filesize INTEGER, luhash TEXT, added_time TEXT, "
    "modification_time TEXT, synced INTEGER DEFAULT 0, synced_time TEXT, uploading TEXT DEFAULT NULL, "
    "uploading_bytes INTEGER DEFAULT 0, uploaded INTEGER DEFAULT 0, uploaded_time TEXT DEFAULT NULL, "
    "update_time TEXT)",
    "CREATE TABLE watch_folders (id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT NOT NULL, scan_time TEXT, "
    "status TEXT, type TEXT, num_imported INTEGER DEFAULT 0, num_queued INTEGER DEFAULT 0, "
    "num_total INTEGER DEFAULT 0, num_unknown INTEGER DEFAULT 0, update_time TEXT)",
    "CREATE INDEX media_files_idx1 ON media_files(filepath)",
    "CREATE INDEX media_files_idx2 ON media_files(luhash)",
    "CREATE INDEX watch_folders_idx1 ON watch_folders(path)",
    "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT)",
    "INSERT INTO settings (key, value) VALUES ('db.version', '1.0');",
};

// SQL NULL comes back as a null pointer, from which a std::string must not be built, so it reads
// as empty text. The bytes belong to the statement and go stale at its next step, hence the copy.
std::string ColumnText(sqlite3_stmt* stmt, int column) {
  const unsigned char* text = sqlite3_column_text(stmt, column);
  return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for bytes above 127.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// A limit of 0 means the whole listing, and the offset is then ignored too. Offset 20 with limit
// 10 appends " LIMIT 10 OFFSET 20", which gives rows 21 to 30.
std::string WithLimit(std::string sql, int64_t offset, int64_t limit) {
  if (limit != 0) sql += " LIMIT " + std::to_string(limit) + " OFFSET " + std::to_string(offset);
  return sql;
}

// Logs a read that ended before its last row.
void LogFailedRead(const char* sql, SqliteConnection& db) {
  LU_LOG(ERROR, "Error executing sql:%s, %s", sql, SqliteError(db.get()).c_str());
}

// The listing queries: `out` is replaced once the statement prepares. A row
// that does not parse ends the listing (false) or is skipped; a step that
// fails ends it with nothing listed (false).
bool SelectFiles(const char* base_sql, bool stop_on_bad_row, std::vector<MediaFile>& out, int64_t offset,
                 int64_t limit, SqliteConnection& db) {
  if (!db) return false;
  // The limits are part of the text, so this statement is not kept.
  const std::string sql = WithLimit(base_sql, offset, limit);
  SqliteStatement stmt(db, RuntimeSql{sql});
  if (!stmt.ok()) {
    LU_LOG(ERROR, "Error prepare SQL statement: %s: %s", sql.c_str(), SqliteError(db.get()).c_str());
    return false;
  }
  out.clear();
  int rc = SQLITE_OK;
  while ((rc = stmt.Step()) == SQLITE_ROW) {
    MediaFile file;
    if (ParseFileInfoFromStmt(file, stmt.get())) {
      out.push_back(std::move(file));
    } else if (stop_on_bad_row) {
      // The rows parsed before this one stay in out, unlike after a failed step, which empties it.
      LU_LOG(ERROR, "Error ParseFileInfoFromStmt! %s", sql.c_str());
      return false;
    }
  }
  // The loop ends at the last row as well as on an error; SQLITE_DONE alone proves that the
  // listing is complete.
  if (rc == SQLITE_DONE) return true;
  LogFailedRead(sql.c_str(), db);
  out.clear();
  return false;
}

// The three watch-folder updates share their shape.
bool UpdateWatchFolder(StaticSql sql, const char* error, const std::string& path, const char* name,
                       const std::string* text, int number, SqliteConnection& db) {
  if (!db) return false;
  SqliteStatement stmt(db, sql);
  if (!stmt.ok()) {
    LU_LOG(ERROR, "Error prepare SQL statement: %s", sql.text);
    return false;
  }
  stmt.BindText(":path", path);
  // A non-null text is bound and number is ignored. AddImportedCountSql passes null to have its
  // number bound instead.
  if (text != nullptr) {
    stmt.BindText(name, *text);
  } else {
    stmt.BindInt(name, number);
  }
  if (!StepOk(stmt.Step())) {
    LU_LOG(ERROR, "%s: %s", error, SqliteError(db.get()).c_str());
    return false;
  }
  // Also true when no folder has this path: an UPDATE that matches nothing still completes
  // normally.
  return true;
}

void LogSqliteMessage(void* /*unused*/, int rc, const char* message) {
  // Runs inside SQLite: it must not use SQLite itself.
  const int primary = rc & 0xff;
  // The low byte of an extended code is its primary code: SQLITE_NOTICE_RECOVER_WAL is 283, and
  // 283 & 0xff is 27, SQLITE_NOTICE, so it is logged at DEBUG. Codes not singled out below stay
  // errors. The log line keeps the full rc.
  int level = ERROR;
  if (primary == SQLITE_NOTICE || primary == SQLITE_SCHEMA) {
    level = DEBUG;
  } else if (primary == SQLITE_WARNING) {
    level = WARN;
  }
  LU_LOG(level, "[SQLite] %s (%d)", LogEscape(message != nullptr ? message : "").c_str(), rc);
}

}  // namespace

// SQLite accepts a log callback only before it is initialized, and the first open initializes it.
// OpenSqliteDatabase therefore calls this ahead of each open, and the once_flag keeps later calls
// from configuring a running library. A refusal costs only SQLite's own messages; opening goes on.
void RouteSqliteLog() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sqlite3_config(SQLITE_CONFIG_LOG, &LogSqliteMessage, nullptr) != SQLITE_OK) {
      LU_LOG(WARN, "[LibraryManager] SQLite was in use before its log could be routed");
    }
  });
}

// Whatever connection out held is dropped first, so after a failure it is empty. When error is
// given, it gets SQLITE_OK or the primary code of the step that failed.
bool OpenSqliteDatabase(const std::string& path, SqliteConnection& out, bool create, int* error) {
  LU_LOG(DEBUG, "[LibraryManager] opening database: %s ...", LogEscape(path).c_str());
  RouteSqliteLog();
  out.reset();
  if (error != nullptr) *error = SQLITE_OK;
  // FULLMUTEX makes SQLite serialize calls on this connection, so several threads may use it.
  // Without the create flag a missing file is an error and does not become a new, empty database.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX;
  if (create) flags |= SQLITE_OPEN_CREATE;
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // Wrapped before rc is looked at, because sqlite3_open_v2 usually returns a handle even when it
  // fails, and that handle must be closed too.
  SqliteConnection db(raw);
  if (rc != SQLITE_OK) {
    if (error != nullptr) *error = rc & 0xff;
    return false;
  }
  sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
  // WAL lets the description queue's connection read while imports write, and a
  // killed process loses no committed row.
  rc = sqlite3_exec(db.get(), "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
  // SQLite reads the file lazily, so a file that is not a database can pass the open and fail
  // first here. That is why this failure is reported through error as well.
  if (rc != SQLITE_OK) {
    LU_LOG(ERROR, "[LibraryManager] cannot set the journal mode of %s: %s", LogEscape(path).c_str(),
           SqliteError(db.get()).c_str());
    if (error != nullptr) *error = rc & 0xff;
    return false;
  }
  // Handed over only now, so the caller gets a connection with its timeout and journal settings
  // already applied.
  out = std::move(db);
  return true;
}

// Counts how many of the three library tables exist: 0 for an empty database, 3 for a complete
// schema, 1 or 2 for a partial one, and -1 when the question could not be answered. Without a
// connection the result is -1 while error stays SQLITE_OK.
int LibrarySchemaTables(SqliteConnection& db, int* error) {
  static const char kSql[] =
      "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('media_files', 'watch_folders', "
      "'settings')";
  if (error != nullptr) *error = SQLITE_OK;
  if (!db) return -1;
  SqliteStatement stmt(db, kSql);
  // A failed prepare leaves its code on the connection. It is not SQLITE_ROW, so it joins the
  // failure path below; count(*) itself yields a row even when nothing matches.
  const int rc = stmt.ok() ? stmt.Step() : sqlite3_errcode(db.get());
  if (rc != SQLITE_ROW) {
    if (error != nullptr) *error = sqlite3_errcode(db.get()) & 0xff;
    return -1;
  }
  return sqlite3_column_int(stmt.get(), 0);
}

// An empty sql counts as a failure and is not logged. The SQL text goes into the log when it
// fails, with SQLite's message if there is one.
bool ExecSql(const std::string& sql, SqliteConnection& db) {
  if (!db || sql.empty()) return false;
  std::string message;
  if (db.Exec(sql, &message) == SQLITE_OK) return true;
  if (!message.empty()) {
    LU_LOG(ERROR, "Error execute sql statement: %s, SQL: %s", message.c_str(), sql.c_str());
  } else {
    LU_LOG(ERROR, "Error execute sql statement: %s", sql.c_str());
  }
  return false;
}

// Reads the first column of the first row. Since -1 stands for failure, this suits queries whose
// value cannot be negative, such as counts.
int QueryInt(StaticSql sql, SqliteConnection& db) {
  if (!db) return -1;
  SqliteStatement stmt(db, sql);
  if (!stmt.ok()) return -1;
  if (!StepOk(stmt.Step())) {
    LogFailedRead(sql.text, db);
    return -1;
  }
  return sqlite3_column_int(stmt.get(), 0);
}

// SQLite's CREATE statements are transactional, so the tables, indexes and version row become
// visible together at Commit. An early return skips Commit, so other connections do not find part
// of a schema.
bool CreateSchema(SqliteConnection& db) {
  SqliteTransaction transaction(db);
  if (!transaction.ok()) return false;
  for (const char* sql : kSchema) {
    if (!ExecSql(sql, db)) return false;
  }
  return transaction.Commit();
}

// A match needs the same path, size and fingerprint, so a file rewritten at a known path does not
// count as existing. A failed query also answers false, and InsertMediaFile then goes on to try
// its insert.
bool MediaFileExists(const MediaFile& file, SqliteConnection& db) {
  static const char kSql[] =
      "select count(*) from media_files where filepath = :filepath and filesize = :filesize and luhash = :luhash;";
  if (!db) return false;
  SqliteStatement stmt(db, kSql);
  if (!stmt.ok()) return false;
  stmt.BindInt64(":filesize", file.filesize);
  stmt.BindText(":filepath", file.filepath);
  stmt.BindText(":luhash", file.luhash);
  if (!StepOk(stmt.Step())) {
    LogFailedRead(kSql, db);
    return false;
  }
  return sqlite3_column_int(stmt.get(), 0) != 0;
}

// Asks about the path alone, whatever the size or fingerprint. False also covers a failed read, so
// it does not prove that the path is absent.
bool MediaFilePathExists(const std::string& path, SqliteConnection& db) {
  static const char kSql[] = "SELECT EXISTS (SELECT 1 FROM media_files WHERE filepath = :filepath)";
  if (!db) return false;
  SqliteStatement stmt(db, kSql);
  if (!stmt.ok()) {
    LU_LOG(ERROR, "Error prepare SQL statement: %s", kSql);
    return false;
  }
  stmt.BindText(":filepath", path);
  // SELECT EXISTS yields exactly one row holding 0 or 1, so any result but SQLITE_ROW is an error
  // here.
  if (stmt.Step() != SQLITE_ROW) {
    LogFailedRead(kSql, db);
    return false;
  }
  return sqlite3_column_int(stmt.get(), 0) != 0;
}

namespace {

// Serves both inserts, whose parameters have the same names. A name used twice in the SQL, as
// :filepath is in InsertMediaFileAtNewPath, is one parameter and is bound once. The id is left to
// AUTOINCREMENT and the upload columns to their defaults.
void BindRow(SqliteStatement& stmt, const MediaFile& file) {
  stmt.BindText(":filepath", file.filepath);
  stmt.BindInt64(":filesize", file.filesize);
  stmt.BindText(":luhash", file.luhash);
  stmt.BindText(":added_time", file.added_time);
  stmt.BindText(":modification_time", file.modification_time);
  stmt.BindInt(":synced", file.synced ? 1 : 0);
  stmt.BindText(":synced_time", file.synced_time);
  stmt.BindText(":update_time", file.update_time);
}

// Runs one of the two inserts of a row: kInsertOk when it added the row,
// kInsertDuplicate when its own condition left it out.
int RunInsert(StaticSql sql, const MediaFile& file, SqliteConnection& db) {
  SqliteStatement stmt(db, sql);
  if (!stmt.ok()) {
    LU_LOG(ERROR, "Error: cannot prepare sql statement! %s", sql.text);
    return kInsertFailed;
  }
  BindRow(stmt, file);
  if (!StepOk(stmt.Step())) {
    LU_LOG(ERROR, "Error insert into media_files! %s", SqliteError(db.get()).c_str());
    return kInsertFailed;
  }
  // An INSERT whose SELECT gives no row still succeeds but changes 0 rows, which is how a
  // duplicate shows. The count belongs to the connection's latest write, so no other write may
  // come between the step and this call.
  return sqlite3_changes(db.get()) > 0 ? kInsertOk : kInsertDuplicate;
}

}  // namespace

// One path may get several rows through here as long as their content differs: a file first stored
// with 100 bytes and later handed over with 120 is inserted again. Only an exact repeat is a
// duplicate.
int InsertMediaFile(const MediaFile& file, SqliteConnection& db) {
  static const char kSql[] =
      "INSERT INTO media_files (filepath, filesize, luhash, added_time, modification_time, synced, synced_time, "
      "update_time) VALUES (:filepath, :filesize, :luhash, :added_time, :modification_time, :synced, "
      ":synced_time, :update_time)";
  if (!db) return kInsertFailed;
  if (MediaFileExists(file, db)) return kInsertDuplicate;
  return RunInsert(kSql, file, db);
}

int InsertMediaFileAtNewPath(const MediaFile& file, SqliteConnection& db) {
  // The insert looks the path up itself, in the index it updates anyway:
  // a concurrent hand-over of the same path inserts nothing.
  static const char kSql[] =
      "INSERT INTO media_files (filepath, filesize, luhash, added_time, modification_time, synced, synced_time, "
      "update_time) SELECT :filepath, :filesize, :luhash, :added_time, :modification_time, :synced, "
      ":synced_time, :update_time WHERE NOT EXISTS (SELECT 1 FROM media_files WHERE filepath = :filepath)";
  if (!db) return kInsertFailed;
  // The path alone decides. An existing row is left as it is even if its size or fingerprint
  // differs, and the result is then kInsertDuplicate.
  return RunInsert(kSql, file, db);
}

// Sets the flag and its time in one statement, so neither is stored without the other. An id that
// no longer exists changes nothing and still returns true.
bool SetMediaFileSynced(int id, const std::string& syncedTime, SqliteConnection& db) {
  static const char kSql[] = "UPDATE media_files    SET synced_time = :synced_time, synced = 1 WHERE id = :id";
  if (!db) return false;
  SqliteStatement stmt(db, kSql);
  if (!stmt.ok()) {
    LU_LOG(ERROR, "[LibraryManager] Error prepare SQL statement: %s, error: %s", kSql,
           SqliteError(db.get()).c_str());
    return false;
  }
  stmt.BindText(":synced_time", syncedTime);
  stmt.BindInt(":id", id);
  if (!StepOk(stmt.Step())) {
    LU_LOG(ERROR, "[LibraryManager] Error updating media_files table! %s", SqliteError(db.get()).c_str());
    return false;
  }
  return true;
}

// A missing row, a failed read and a stored 0 all answer false, so doubt leads to describing a
// file again and not to leaving it out.
bool IsMediaFileSynced(int id, SqliteConnection& db) {
  static const char kSql[] = "SELECT synced FROM media_files WHERE id = :id";
  if (!db) return false;
  SqliteStatement stmt(db, kSql);
  if (!stmt.ok()) return false;
  stmt.BindInt(":id", id);
  const int rc = stmt.Step();
  // A missing row is an ordinary outcome and is not logged; only a step that failed is.
  if (!StepOk(rc)) LogFailedRead(kSql, db);
  return rc == SQLITE_ROW && sqlite3_column_int(stmt.get(), 0) != 0;
}

// Touches neither the path nor the synced columns. LibraryDescriptionStore::MarkSynced pairs it
// with SetMediaFileSynced in one transaction, so that the mark and the content it refers to are
// stored together.
bool UpdateMediaFileContent(int id, const MediaFile& file, SqliteConnection& db) {
  static const char kSql[] =
      "UPDATE media_files SET filesize = :filesize, luhash = :luhash, modification_time = :modification_time "
      "WHERE id = :id";
  if (!db) return false;
  SqliteStatement stmt(db, kSql);
  if (!stmt.ok()) {
    LU_LOG(ERROR, "Error prepare SQL statement: %s", kSql);
    return false;
  }
  stmt.BindInt64(":filesize", file.filesize);
  stmt.BindText(":luhash", file.luhash);
  stmt.BindText(":modification_time", file.modification_time);
  stmt.BindInt(":id", id);
  if (!StepOk(stmt.Step())) {
    LU_LOG(ERROR, "Error updating media_files content! %s", SqliteError(db.get()).c_str());
    return false;
  }
  return true;
}

// Fills only id and filepath; the other fields keep their defaults, so size and fingerprint must
// come from elsewhere. Rows are added to what out already holds, and those read before a failure
// stay in it.
bool SelectUnsyncedFiles(std::vector<MediaFile>& out, SqliteConnection& db) {
  static const char kSql[] = "SELECT id, filepath   FROM media_files WHERE synced = 0";
  if (!db) return false;
  SqliteStatement stmt(db, kSql);
  if (!stmt.ok()) {
    LU_LOG(ERROR, "Error prepare SQL statement: %s", kSql);
    return false;
  }
  int rc = SQLITE_OK;
  while ((rc = stmt.Step()) == SQLITE_ROW) {
    MediaFile file;
    file.id = sqlite3_column_int(stmt.get(), 0);
    file.filepath = ColumnText(stmt.get(), 1);
    out.push_back(std::move(file));
  }
  if (rc == SQLITE_DONE) return true;
  LogFailedRead(kSql, db);
  return false;
}

// Keeps "no such row" apart from "could not read", so that a caller need not take a database error
// for a new file. If several rows share the path, the one SQLite yields first is used, in no
// promised order.
RowRead SelectMediaFileByPath(MediaFile& out, const std::string& path, SqliteConnection& db) {
  static const char kSql[] = "SELECT *   FROM media_files WHERE filepath = :filepath";
  if (!db) return RowRead::kFailed;
  SqliteStatement stmt(db, kSql);
  if (!stmt.ok()) {
    LU_LOG(ERROR, "Error prepare SQL statement: %s", kSql);
    return RowRead::kFailed;
  }
  stmt.BindText(":filepath", path);
  const int rc = stmt.Step();
  if (rc == SQLITE_DONE) return RowRead::kMissing;
  if (rc != SQLITE_ROW) {
    LogFailedRead(kSql, db);
    return RowRead::kFailed;
  }
  return ParseFileInfoFromStmt(out, stmt.get()) ? RowRead::kFound : RowRead::kFailed;
}

// Times are stored as text, so newest first depends on a format whose text order is also its time
// order. A row that does not parse ends this listing.
bool SelectSyncedFiles(std::vector<MediaFile>& out, int64_t offset, int64_t limit, SqliteConnection& db) {
  return SelectFiles("SELECT *   FROM media_files WHERE synced = 1 ORDER BY synced_time DESC", true, out, offset,
                     limit, db);
}

// The uploading column is TEXT, so SQLite compares it with '1' as text; its default, NULL, does
// not match. Unlike in SelectSyncedFiles, a row that does not parse is skipped.
bool SelectUploadingFiles(std::vector<MediaFile>& out, int64_t offset, int64_t limit, SqliteConnection& db) {
  return SelectFiles("SELECT *   FROM media_files WHERE uploading = 1 ORDER BY synced_time DESC", false, out, offset,
                     limit, db);
}

// Goes by column name, so SELECT * works whatever the column order, and columns without a branch
// below are ignored. Fields whose column is absent from the result keep what out held before. The
// statement must be standing on a row.
bool ParseFileInfoFromStmt(MediaFile& out, sqlite3_stmt* stmt) {
  const int columns = sqlite3_column_count(stmt);
  if (columns == 0) return false;
  for (int i = 0; i < columns; ++i) {
    const char* raw_name = sqlite3_column_name(stmt, i);
    if (raw_name == nullptr) continue;
    // SQL names ignore case, but SQLite reports them as they were spelled, so they are lowered
    // before comparing.
    const std::string name = Lower(raw_name);
    if (name == "id") {
      out.id = sqlite3_column_int(stmt, i);
    } else if (name == "filepath") {
      out.filepath = ColumnText(stmt, i);
    } else if (name == "filesize") {
      // Sizes need the 64-bit read: sqlite3_column_int keeps the low 32 bits, so 4294967301 bytes
      // would come out as 5.
      out.filesize = sqlite3_column_int64(stmt, i);
    } else if (name == "luhash") {
      out.luhash = ColumnText(stmt, i);
    } else if (name == "added_time") {
      out.added_time = ColumnText(stmt, i);
    } else if (name == "modification_time") {
      out.modification_time = ColumnText(stmt, i);
    } else if (name == "synced") {
      out.synced = sqlite3_column_int(stmt, i) != 0;
    } else if (name == "synced_time") {
      out.synced_time = ColumnText(stmt, i);
    } else if (name == "uploading") {
      // SQLite converts the text while reading: '1' gives 1 and so true, while NULL gives 0 and so
      // false.
      out.uploading = sqlite3_column_int(stmt, i) != 0;
    } else if (name == "uploading_bytes") {
      out.uploading_bytes = sqlite3_column_int64(stmt, i);
    } else if (name == "uploaded") {
      out.uploaded = sqlite3_column_int(stmt, i) != 0;
    } else if (name == "uploaded_time") {
      out.uploaded_time = ColumnText(stmt, i);
    }
  }
  return true;
}

// The sum is made inside the UPDATE, so two callers adding at once do not overwrite each other. A
// stored 5 with n = 3 becomes 8.
bool AddImportedCountSql(const std::string& path, int n, SqliteConnection& db) {
  return UpdateWatchFolder("UPDATE watch_folders   SET num_imported = num_imported + :num WHERE path = :path",
                           "Error updating watchfolder num_imported", path, ":num", nullptr, n, db);
}

bool SetScanTimeSql(const std::string& path, const std::string& scanTime, SqliteConnection& db) {
  return UpdateWatchFolder("UPDATE watch_folders   SET scan_time = :scan_time WHERE path = :path",
                           "Error updating watch folder scan time", path, ":scan_time", &scanTime, 0, db);
}

bool SetStatusSql(const std::string& path, const std::string& status, SqliteConnection& db) {
  return UpdateWatchFolder("UPDATE watch_folders   SET status = :status WHERE path = :path",
                           "Error updating watch folder status", path, ":status", &status, 0, db);
}

// Replaces the counts, including whatever AddImportedCountSql has added up so far. One statement
// sets all three, so a reader does not see new totals beside old ones.
bool SetWatchFolderCountsSql(const std::string& path, int total, int imported, int unknown, SqliteConnection& db) {
  static const char kSql[] =
      "UPDATE watch_folders SET num_total = :num_total, num_imported = :num_imported, num_unknown = :num_unknown "
      "WHERE path = :path";
  if (!db) return false;
  SqliteStatement stmt(db, kSql);
  if (!stmt.ok()) {
    LU_LOG(ERROR, "Error prepare SQL statement: %s", kSql);
    return false;
  }
  stmt.BindText(":path", path);
  stmt.BindInt(":num_total", total);
  stmt.BindInt(":num_imported", imported);
  stmt.BindInt(":num_unknown", unknown);
  if (!StepOk(stmt.Step())) {
    LU_LOG(ERROR, "Error updating watch folder counts: %s", SqliteError(db.get()).c_str());
    return false;
  }
  return true;
}

// The new row starts with a NULL scan_time and zero counts from the schema. The path is not
// checked against existing rows, so a caller that wants it unique has to look first.
bool InsertWatchFolderSql(const WatchFolder& folder, SqliteConnection& db) {
  SqliteStatement stmt(db, "INSERT INTO watch_folders (path, status, type) VALUES (:path, :status, :type)");
  if (!stmt.ok()) return false;
  stmt.BindText(":path", folder.path);
  stmt.BindText(":status", folder.status);
  stmt.BindText(":type", folder.type);
  if (!StepOk(stmt.Step())) {
    LU_LOG(ERROR, "Error insert Watchfolder! %s: %s", LogEscape(folder.path).c_str(), SqliteError(db.get()).c_str());
    return false;
  }
  LU_LOG(DEBUG, "Watchfolder %s added!", LogEscape(folder.path).c_str());
  return true;
}

// Removes every row with this path and is also true when there was none. Rows in media_files are
// not touched.
bool DeleteWatchFolderSql(const std::string& path, SqliteConnection& db) {
  static const char kSql[] = "DELETE FROM watch_folders WHERE path = :path";
  SqliteStatement stmt(db, kSql);
  if (!stmt.ok()) {
    LU_LOG(ERROR, "Error prepare SQL statement: %s", kSql);
    return false;
  }
  stmt.BindText(":path", path);
  if (!StepOk(stmt.Step())) {
    LU_LOG(ERROR, "Error delete Watchfolder! %s: %s", LogEscape(path).c_str(), SqliteError(db.get()).c_str());
    return false;
  }
  LU_LOG(DEBUG, "Watchfolder %s is deleted!", LogEscape(path).c_str());
  return true;
}

// Fills id, path, status and type; the other fields of out keep their values. SelectWatchFolders
// is the one that also reads scan time and counts.
RowRead SelectWatchFolder(const std::string& path, WatchFolder& out, SqliteConnection& db) {
  static const char kSql[] = "SELECT id, path, status, type, update_time   FROM watch_folders WHERE path = :path";
  SqliteStatement stmt(db, kSql);
  if (!stmt.ok()) {
    LU_LOG(ERROR, "Error prepare SQL statement: %s", kSql);
    return RowRead::kFailed;
  }
  stmt.BindText(":path", path);
  const int rc = stmt.Step();
  if (rc == SQLITE_DONE) return RowRead::kMissing;
  if (rc != SQLITE_ROW) {
    LogFailedRead(kSql, db);
    return RowRead::kFailed;
  }
  out.id = sqlite3_column_int(stmt.get(), 0);
  out.path = ColumnText(stmt.get(), 1);
  out.status = ColumnText(stmt.get(), 2);
  out.type = ColumnText(stmt.get(), 3);
  return RowRead::kFound;
}

// Adds to what out already holds. After a failure, false comes with the folders read so far still
// in it.
bool SelectWatchFolders(std::vector<WatchFolder>& out, SqliteConnection& db) {
  static const char kSql[] =
      "SELECT id, path, status, type, update_time, scan_time, num_imported, num_total, num_unknown   FROM "
      "watch_folders";
  if (!db) return false;
  SqliteStatement stmt(db, kSql);
  if (!stmt.ok()) {
    LU_LOG(ERROR, "Error prepare SQL statement: %s: %s", kSql, SqliteError(db.get()).c_str());
    return false;
  }
  int rc = SQLITE_OK;
  while ((rc = stmt.Step()) == SQLITE_ROW) {
    WatchFolder folder;
    folder.id = sqlite3_column_int(stmt.get(), 0);
    folder.path = ColumnText(stmt.get(), 1);
    folder.status = ColumnText(stmt.get(), 2);
    folder.type = ColumnText(stmt.get(), 3);
    folder.update_time = ColumnText(stmt.get(), 4);
    folder.scan_time = ColumnText(stmt.get(), 5);
    // A folder without a recorded scan has NULL here, read as empty text. It becomes "0", the
    // start of 1970 in the decimal seconds used for scan times, so callers get a number to parse.
    if (folder.scan_time.empty()) folder.scan_time = "0";
    folder.num_imported = sqlite3_column_int(stmt.get(), 6);
    folder.num_total = sqlite3_column_int(stmt.get(), 7);
    folder.num_unknown = sqlite3_column_int(stmt.get(), 8);
    out.push_back(std::move(folder));
  }
  if (rc == SQLITE_DONE) return true;
  LogFailedRead(kSql, db);
  return false;
}

}  // namespace LURNA
