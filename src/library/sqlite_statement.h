#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>

namespace LURNA {

// Closes a connection with sqlite3_close_v2.
struct SqliteCloser {
  void operator()(sqlite3* db) const;
};
// An owned SQLite connection; null when none is open.
using SqliteConnection = std::unique_ptr<sqlite3, SqliteCloser>;

// One prepared statement, finalised with the object. Parameters are bound by
// name; a name the statement does not hold is ignored.
//
// Not thread-safe: the caller holds whatever guards the connection for the
// statement's whole life.
class SqliteStatement {
 public:
  // Prepares `sql`; ok() tells whether that worked (the connection's error
  // message says why not).
  SqliteStatement(sqlite3* db, const std::string& sql);
  ~SqliteStatement();
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  [[nodiscard]] bool ok() const { return stmt_ != nullptr; }
  [[nodiscard]] sqlite3_stmt* get() const { return stmt_; }

  void BindText(const char* name, const std::string& value);
  void BindInt(const char* name, int value);
  void BindInt64(const char* name, int64_t value);
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step();

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// True for SQLITE_ROW and SQLITE_DONE, the two answers of a step that worked.
[[nodiscard]] inline bool StepOk(int rc) { return rc == SQLITE_ROW || rc == SQLITE_DONE; }

// The connection's last error text; "" for a null connection.
[[nodiscard]] std::string SqliteError(sqlite3* db);

// A write transaction (BEGIN IMMEDIATE) rolled back unless committed.
// REQUIRES: the caller holds what guards the connection for its whole life.
class SqliteTransaction {
 public:
  explicit SqliteTransaction(sqlite3* db);
  ~SqliteTransaction();
  SqliteTransaction(const SqliteTransaction&) = delete;
  SqliteTransaction& operator=(const SqliteTransaction&) = delete;

  // Whether BEGIN worked.
  [[nodiscard]] bool ok() const { return begun_; }
  // True when COMMIT worked; afterwards nothing is rolled back.
  [[nodiscard]] bool Commit();

 private:
  sqlite3* db_;
  bool begun_ = false;
  bool done_ = false;
};

}  // namespace LURNA
