#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

namespace LURNA {

// The text of a statement fixed when the program is built (a literal or a
// constant array): only such texts are kept prepared, so that the kept
// statements cannot grow with what the program meets at run time.
struct StaticSql {
  // NOLINTNEXTLINE(google-explicit-constructor): a literal reads as SQL.
  consteval StaticSql(const char* sql) : text(sql) {}
  const char* text;
};

// The text of a statement made at run time: prepared for one use, never kept.
struct RuntimeSql {
  const std::string& text;
};

// An owned SQLite connection with the statements prepared on it: each fixed
// text is prepared once, on its first use, and kept until the connection
// closes. Null when no database is open.
//
// Not thread-safe: the caller holds whatever guards the connection for each
// call and for the whole life of every SqliteStatement made on it. Moving
// or closing a connection while such a statement lives is a fault.
class SqliteConnection {
 public:
  SqliteConnection() = default;
  // Takes ownership of `db` (may be null).
  explicit SqliteConnection(sqlite3* db) : db_(db) {}
  // Finalises the kept statements, then closes the connection.
  ~SqliteConnection();
  SqliteConnection(SqliteConnection&& other) noexcept;
  SqliteConnection& operator=(SqliteConnection&& other) noexcept;
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  [[nodiscard]] sqlite3* get() const { return db_; }
  explicit operator bool() const { return db_ != nullptr; }
  // Closes the connection (and finalises its kept statements).
  void reset();

  // Every result of a statement made on the connection (its preparation,
  // each step, each Exec) is judged here, in one place. Told, inside the
  // failing call, that the file behind the connection is damaged: a
  // statement failed with SQLITE_NOTADB or SQLITE_CORRUPT, or
  // kIoErrorsForDamage in a row failed with SQLITE_IOERR without a write
  // succeeding between them. Runs under whatever guards the connection; it
  // must not use the connection. Null: nobody is told.
  using DamageListener = std::function<void(int rc)>;
  static constexpr int kIoErrorsForDamage = 3;
  void SetDamageListener(DamageListener listener) { damage_listener_ = std::move(listener); }

  // Runs `sql` (one or more statements) with SQLite's one-step execute;
  // its result code, judged as every statement's. `message` (may be null)
  // receives SQLite's error text.
  int Exec(const std::string& sql, std::string* message = nullptr);

  // How many statements are kept prepared.
  [[nodiscard]] size_t KeptStatementsForTest() const { return kept_.size(); }

 private:
  friend class SqliteStatement;
  // Judges one result: `wrote` when a statement that writes succeeded.
  void NoteResult(int rc, bool wrote);
  struct Kept {
    sqlite3_stmt* stmt = nullptr;
    bool in_use = false;
  };
  // The kept statement of `sql`, prepared now when it is not kept yet;
  // null when it does not prepare or when an outer user holds it (the
  // caller then prepares one of its own).
  Kept* Borrow(const char* sql);

  sqlite3* db_ = nullptr;
  // By the address of the fixed text (no copy, no hashing of the text).
  // Nodes stay where they are when the map grows or moves, so a borrower
  // may hold on to its entry.
  std::unordered_map<const char*, Kept> kept_;
  DamageListener damage_listener_;
  int io_errors_ = 0;  // SQLITE_IOERR steps since the last write that worked
};

// One use of a prepared statement. Parameters are bound by name; a name the
// statement does not hold is ignored. Made with a fixed text, it borrows
// the connection's kept statement and, when done, resets it and clears its
// bindings, so that it holds no read transaction (a WAL checkpoint can
// finish) and no copy of the values; made with any other text, it prepares
// a statement of its own and finalises it. Either way the connection
// judges the result of its preparation and of each step.
//
// Not thread-safe: the caller holds whatever guards the connection for the
// statement's whole life.
class SqliteStatement {
 public:
  // REQUIRES: `db` outlives the statement.
  SqliteStatement(SqliteConnection& db, StaticSql sql);
  // Prepares `sql` now; ok() tells whether that worked (the connection's
  // error message says why not). REQUIRES: `db` outlives the statement.
  SqliteStatement(SqliteConnection& db, RuntimeSql sql);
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
  void PrepareOwn(const char* sql);

  sqlite3_stmt* stmt_ = nullptr;
  SqliteConnection::Kept* kept_ = nullptr;  // null: stmt_ is our own
  SqliteConnection& connection_;
};

// True for SQLITE_ROW and SQLITE_DONE, the two answers of a step that worked.
[[nodiscard]] inline bool StepOk(int rc) { return rc == SQLITE_ROW || rc == SQLITE_DONE; }

// The connection's last error text; "" for a null connection.
[[nodiscard]] std::string SqliteError(sqlite3* db);

// A transaction rolled back unless committed.
// REQUIRES: the caller holds what guards the connection for its whole life.
class SqliteTransaction {
 public:
  // kWrite takes the write lock at once (BEGIN IMMEDIATE); kRead begins a
  // deferred transaction, for a run of reads that sees one state and takes
  // the read lock once.
  enum class Kind { kWrite, kRead };
  explicit SqliteTransaction(SqliteConnection& db, Kind kind = Kind::kWrite);
  ~SqliteTransaction();
  SqliteTransaction(const SqliteTransaction&) = delete;
  SqliteTransaction& operator=(const SqliteTransaction&) = delete;

  // Whether BEGIN worked.
  [[nodiscard]] bool ok() const { return begun_; }
  // True when COMMIT worked; afterwards nothing is rolled back.
  [[nodiscard]] bool Commit();

 private:
  SqliteConnection& db_;
  bool begun_ = false;
  bool done_ = false;
};

}  // namespace LURNA
