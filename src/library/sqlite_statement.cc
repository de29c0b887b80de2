/*
 * Wraps SQLite so that statements, transactions and damage detection share one connection object.
 * A statement with fixed text borrows a prepared one from the connection and hands it back in its
 * destructor; others, and nested uses of the same text, prepare their own. Results of preparing,
 * stepping and Exec flow into NoteResult, which decides whether the damage listener is called.
 * Transactions are built from the same statements, so their failures are judged too.
 */
#include "library/sqlite_statement.h"

#include <utility>

#include "foundation/logger.h"

namespace LURNA {

// ---- connection ----

SqliteConnection::~SqliteConnection() { reset(); }

SqliteConnection::SqliteConnection(SqliteConnection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      kept_(std::move(other.kept_)),
      damage_listener_(std::move(other.damage_listener_)),
      io_errors_(std::exchange(other.io_errors_, 0)) {
  // A moved-from map or function has no guaranteed content, so both are emptied explicitly; a
  // leftover entry would be finalised twice.
  other.kept_.clear();
  other.damage_listener_ = nullptr;
}

SqliteConnection& SqliteConnection::operator=(SqliteConnection&& other) noexcept {
  // Without this test a self-move would close the connection it is meant to keep.
  if (this != &other) {
    reset();
    db_ = std::exchange(other.db_, nullptr);
    kept_ = std::move(other.kept_);
    other.kept_.clear();
    damage_listener_ = std::move(other.damage_listener_);
    other.damage_listener_ = nullptr;
    io_errors_ = std::exchange(other.io_errors_, 0);
  }
  return *this;
}

void SqliteConnection::reset() {
  for (auto& [sql, kept] : kept_) sqlite3_finalize(kept.stmt);
  kept_.clear();
  // close_v2 closes once no statement of the connection is left.
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
  // The listener goes with the connection, so one opened afterwards needs SetDamageListener again.
  damage_listener_ = nullptr;
  io_errors_ = 0;
}

void SqliteConnection::NoteResult(int rc, bool wrote) {
  // Extended codes carry the primary code in their low byte: SQLITE_IOERR_READ is 266, and 266 &
  // 0xff gives 10, SQLITE_IOERR.
  const int primary = rc & 0xff;
  if (primary == SQLITE_OK || primary == SQLITE_ROW || primary == SQLITE_DONE) {
    // Successful reads leave the count alone, so failure, good read, failure, failure still
    // reaches three.
    if (wrote) io_errors_ = 0;
    return;
  }
  if (!damage_listener_) return;
  // An I/O error may pass (a disk briefly away); one that keeps coming is
  // as good as a damaged file.
  if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT ||
      (primary == SQLITE_IOERR && ++io_errors_ >= kIoErrorsForDamage)) {
    // The count is not cleared here, so further I/O errors report again until a write succeeds or
    // the connection is reset.
    damage_listener_(rc);
  }
}

int SqliteConnection::Exec(const std::string& sql, std::string* message) {
  if (db_ == nullptr) return SQLITE_MISUSE;
  char* text = nullptr;
  const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &text);
  if (message != nullptr) *message = text != nullptr ? text : "";
  // SQLite allocated the text, so it is freed here, after the copy for the caller; freeing null
  // does nothing.
  sqlite3_free(text);
  // Any successful Exec counts as a write, whatever its SQL does.
  NoteResult(rc, rc == SQLITE_OK);
  return rc;
}

SqliteConnection::Kept* SqliteConnection::Borrow(const char* sql) {
  if (db_ == nullptr) return nullptr;
  auto [it, inserted] = kept_.try_emplace(sql);
  Kept& kept = it->second;
  if (inserted &&
      sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &kept.stmt, nullptr) != SQLITE_OK) {
    // Not kept: a later use tries again (and reports its own failure).
    sqlite3_finalize(kept.stmt);
    kept_.erase(it);
    return nullptr;
  }
  // An outer user may be in the middle of its rows; sharing the statement would disturb its
  // position and bindings.
  if (kept.in_use) return nullptr;
  kept.in_use = true;
  return &kept;
}

// ---- statement ----

SqliteStatement::SqliteStatement(SqliteConnection& db, StaticSql sql) : connection_(db) {
  kept_ = db.Borrow(sql.text);
  if (kept_ != nullptr) {
    stmt_ = kept_->stmt;
  } else {
    // Reached when the kept statement is busy or did not prepare; in the second case this new
    // attempt reports the error to the connection.
    PrepareOwn(sql.text);
  }
}

SqliteStatement::SqliteStatement(SqliteConnection& db, RuntimeSql sql) : connection_(db) { PrepareOwn(sql.text.c_str()); }

void SqliteStatement::PrepareOwn(const char* sql) {
  sqlite3* db = connection_.get();
  if (db == nullptr) return;
  const int rc = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    // A file damaged under the connection often fails already here.
    connection_.NoteResult(rc, false);
  }
}

SqliteStatement::~SqliteStatement() {
  if (kept_ == nullptr) {
    sqlite3_finalize(stmt_);
    return;
  }
  // A statement left stepped would hold its read transaction, and with it
  // every checkpoint, until its next use.
  sqlite3_reset(stmt_);
  // A reset keeps the bindings, so without this the next borrower would inherit values for
  // parameters it does not bind.
  sqlite3_clear_bindings(stmt_);
  kept_->in_use = false;
}

void SqliteStatement::BindText(const char* name, const std::string& value) {
  int index = sqlite3_bind_parameter_index(stmt_, name);
  // The index is 0 for an unknown name. SQLITE_TRANSIENT makes SQLite copy the bytes, so `value`
  // may be gone before Step.
  if (index > 0) sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
}

void SqliteStatement::BindInt(const char* name, int value) {
  int index = sqlite3_bind_parameter_index(stmt_, name);
  if (index > 0) sqlite3_bind_int(stmt_, index, value);
}

void SqliteStatement::BindInt64(const char* name, int64_t value) {
  int index = sqlite3_bind_parameter_index(stmt_, name);
  if (index > 0) sqlite3_bind_int64(stmt_, index, value);
}

int SqliteStatement::Step() {
  if (stmt_ == nullptr) return SQLITE_MISUSE;
  const int rc = sqlite3_step(stmt_);
  // The flag says only that the statement can write; NoteResult looks at it after finding that the
  // step succeeded.
  connection_.NoteResult(rc, !sqlite3_stmt_readonly(stmt_));
  return rc;
}

std::string SqliteError(sqlite3* db) {
  if (db == nullptr) return "";
  const char* message = sqlite3_errmsg(db);
  return message != nullptr ? message : "";
}

// ---- transaction ----

SqliteTransaction::SqliteTransaction(SqliteConnection& db, Kind kind) : db_(db) {
  if (!db_) return;
  // StaticSql accepts only compile-time text, hence one statement per branch. Each is handed back
  // at the end of its branch, before the transaction's work starts.
  if (kind == Kind::kWrite) {
    SqliteStatement begin(db_, "BEGIN IMMEDIATE");
    begun_ = begin.Step() == SQLITE_DONE;
  } else {
    SqliteStatement begin(db_, "BEGIN");
    begun_ = begin.Step() == SQLITE_DONE;
  }
  if (!begun_) LU_LOG(ERROR, "[LibraryManager] cannot begin a transaction: %s", SqliteError(db_.get()).c_str());
}

SqliteTransaction::~SqliteTransaction() {
  // Covers a BEGIN that failed and a finished commit, where there is nothing to roll back.
  if (!begun_ || done_) return;
  SqliteStatement rollback(db_, "ROLLBACK");
  (void)rollback.Step();
}

bool SqliteTransaction::Commit() {
  if (!begun_ || done_) return false;
  SqliteStatement commit(db_, "COMMIT");
  // On failure done_ stays false, so the caller may try again, and otherwise the destructor rolls
  // back.
  if (commit.Step() != SQLITE_DONE) {
    LU_LOG(ERROR, "[LibraryManager] cannot commit: %s", SqliteError(db_.get()).c_str());
    return false;
  }
  done_ = true;
  return true;
}

}  // namespace LURNA
