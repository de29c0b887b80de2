#include "library/sqlite_statement.h"

#include "foundation/logger.h"

namespace LURNA {

void SqliteCloser::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

SqliteStatement::SqliteStatement(sqlite3* db, const std::string& sql) {
  if (db == nullptr) return;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(stmt_); }

void SqliteStatement::BindText(const char* name, const std::string& value) {
  int index = sqlite3_bind_parameter_index(stmt_, name);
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

int SqliteStatement::Step() { return stmt_ == nullptr ? SQLITE_MISUSE : sqlite3_step(stmt_); }

std::string SqliteError(sqlite3* db) {
  if (db == nullptr) return "";
  const char* message = sqlite3_errmsg(db);
  return message != nullptr ? message : "";
}

SqliteTransaction::SqliteTransaction(sqlite3* db) : db_(db) {
  if (db_ == nullptr) return;
  begun_ = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
  if (!begun_) LU_LOG(ERROR, "[LibraryManager] cannot begin a transaction: %s", SqliteError(db_).c_str());
}

SqliteTransaction::~SqliteTransaction() {
  if (begun_ && !done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

bool SqliteTransaction::Commit() {
  if (!begun_ || done_) return false;
  if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    LU_LOG(ERROR, "[LibraryManager] cannot commit: %s", SqliteError(db_).c_str());
    return false;
  }
  done_ = true;
  return true;
}

}  // namespace LURNA
