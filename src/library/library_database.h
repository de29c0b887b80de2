#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

#include "library/sqlite_statement.h"
#include "media/media_file.h"
#include "media/watch_folder.h"

namespace LURNA {

// The SQL of library.db: opening connections, the schema and every statement
// the library runs, each logging its failure and answering false, -1 or
// -400 as documented. A read that fails at any step answers a failure,
// never the rows read until then as if they were all. Each fixed statement
// is prepared once per connection and kept (SqliteConnection); a statement
// is reset as soon as it is done. Every result is judged by the connection
// (its damage listener hears of a damaged file).
//
// Thread-safety: none of its own. Each function uses only the connection it
// is given; the caller holds what guards that connection.

// The result codes of InsertMediaFile.
inline constexpr int kInsertOk = 0;
inline constexpr int kInsertFailed = -400;
inline constexpr int kInsertDuplicate = -401;

// How long a statement waits for another connection's lock.
inline constexpr int kBusyTimeoutMs = 5000;

// Routes SQLite's own error log (the messages behind its result codes, a
// WAL recovered, ...) into the logger with a "[SQLite]" prefix, so that
// none of it is lost or printed bare. Once per process; effective only
// when it runs before SQLite is first used, so Init and every opening call it.
void RouteSqliteLog();

// Opens `path` read-write (and creating it with `create`), in serialized
// mode, in WAL mode with synchronous=NORMAL and the busy timeout. On failure
// `out` stays null and `*error` (may be null) holds SQLite's primary result
// code (SQLITE_NOTADB for a file that is no database).
[[nodiscard]] bool OpenSqliteDatabase(const std::string& path, SqliteConnection& out, bool create,
                                      int* error = nullptr);

// How many of the library's three tables (media_files, watch_folders,
// settings) the database holds; -1 with `*error` (may be null) set when it
// cannot be read.
[[nodiscard]] int LibrarySchemaTables(SqliteConnection& db, int* error = nullptr);
inline constexpr int kLibraryTables = 3;

// The files of a database beside its main file: the WAL and the shared
// memory index, named by appending these to the main file's path.
inline constexpr const char* kJournalSuffixes[] = {"-wal", "-shm"};
// Moves `from`'s journal files to `to`'s names; one that cannot be moved is
// removed, so that it never meets a database it does not belong to.
void MoveJournalFiles(const std::string& from, const std::string& to);
// Removes the journal files of `path` (logged), which belong to no database
// while `path` does not exist.
void RemoveJournalFiles(const std::string& path);
// Moves the database at `path` with its journal files aside to the first
// free name of `path`.bad, `path`.bad.1, `path`.bad.2, ...; the name used, or
// "" when it could not be moved.
[[nodiscard]] std::string MoveDatabaseAside(const std::string& path);

// Runs `sql` (one or more statements); false, logged, on failure.
bool ExecSql(const std::string& sql, SqliteConnection& db);
// Column 0 of the first row as an integer; -1 on any failure.
[[nodiscard]] int QueryInt(StaticSql sql, SqliteConnection& db);

// The seven schema statements (three tables, three indexes, the version
// row) in one transaction: false, with nothing of them left, when one fails.
[[nodiscard]] bool CreateSchema(SqliteConnection& db);

// media_files.
[[nodiscard]] bool MediaFileExists(const MediaFile& file, SqliteConnection& db);
// Whether a row has exactly this filepath (one look into the path index;
// the row itself is not read).
[[nodiscard]] bool MediaFilePathExists(const std::string& path, SqliteConnection& db);
// kInsertOk, kInsertDuplicate (same path, size and luhash: nothing
// inserted) or kInsertFailed. REQUIRES: inside a transaction, so that the
// duplicate check and the insert are one step.
[[nodiscard]] int InsertMediaFile(const MediaFile& file, SqliteConnection& db);
// One statement that inserts the row only when no row has its path:
// kInsertOk, kInsertDuplicate (a row holds the path; nothing inserted) or
// kInsertFailed. Needs no transaction of its own.
[[nodiscard]] int InsertMediaFileAtNewPath(const MediaFile& file, SqliteConnection& db);
bool SetMediaFileSynced(int id, const std::string& syncedTime, SqliteConnection& db);
// Whether the row with this id is marked synced (false also when there is
// none, or when it cannot be read: a row is described once more rather
// than never).
[[nodiscard]] bool IsMediaFileSynced(int id, SqliteConnection& db);
// A changed file's size, fingerprint and modification time into row `id`.
bool UpdateMediaFileContent(int id, const MediaFile& file, SqliteConnection& db);
// How a read of one row ended.
enum class RowRead { kFound, kMissing, kFailed };

// The rows not yet synced, with only id and filepath filled, appended to
// `out`; false when the table could not be read to its end.
bool SelectUnsyncedFiles(std::vector<MediaFile>& out, SqliteConnection& db);
[[nodiscard]] RowRead SelectMediaFileByPath(MediaFile& out, const std::string& path, SqliteConnection& db);
// Newest sync first; limit 0: all rows. False, with `out` empty, when the
// rows could not be read to their end.
bool SelectSyncedFiles(std::vector<MediaFile>& out, int64_t offset, int64_t limit, SqliteConnection& db);
bool SelectUploadingFiles(std::vector<MediaFile>& out, int64_t offset, int64_t limit, SqliteConnection& db);
// The current row of `stmt` by column name; false when it has no columns.
bool ParseFileInfoFromStmt(MediaFile& out, sqlite3_stmt* stmt);

// watch_folders.
bool AddImportedCountSql(const std::string& path, int n, SqliteConnection& db);
bool SetScanTimeSql(const std::string& path, const std::string& scanTime, SqliteConnection& db);
bool SetStatusSql(const std::string& path, const std::string& status, SqliteConnection& db);
bool SetWatchFolderCountsSql(const std::string& path, int total, int imported, int unknown, SqliteConnection& db);
bool InsertWatchFolderSql(const WatchFolder& folder, SqliteConnection& db);
bool DeleteWatchFolderSql(const std::string& path, SqliteConnection& db);
[[nodiscard]] RowRead SelectWatchFolder(const std::string& path, WatchFolder& out, SqliteConnection& db);
// False when the table could not be read to its end; `out` holds the rows
// read until then.
bool SelectWatchFolders(std::vector<WatchFolder>& out, SqliteConnection& db);

}  // namespace LURNA
