// Statements kept prepared per connection: prepared once, reset and cleared
// after each use, never shared by two users at once.
#include <gtest/gtest.h>

#include <string>

#include "library/library_database.h"
#include "library/sqlite_statement.h"
#include "support/temp_dir.h"

namespace LURNA {
namespace {

// A fixed text like this is kept prepared by the connection; one built at run time goes in as
// RuntimeSql and is not.
constexpr char kSelect[] = "SELECT value FROM t WHERE key = :key";

class SqliteStatementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(OpenSqliteDatabase(dir_.Join("t.db"), db_, true));
    ASSERT_TRUE(ExecSql("CREATE TABLE t (key TEXT, value TEXT); INSERT INTO t VALUES ('a', 'A'), ('b', 'B');",
                        db_));
  }

  // One use of the kept statement: the value of `key`, "" for none.
  std::string Lookup(const std::string& key, sqlite3_stmt** used = nullptr) {
    SqliteStatement stmt(db_, kSelect);
    // Callers compare or inspect this pointer after `stmt` is gone, which works for the kept
    // statement because the connection still owns it.
    if (used != nullptr) *used = stmt.get();
    stmt.BindText(":key", key);
    if (stmt.Step() != SQLITE_ROW) return "";
    // The text is copied into the returned string before `stmt` is destroyed; SQLite's pointer
    // does not outlast the reset.
    return reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
  }

  // Declared before db_, so the connection is closed before the folder goes.
  test::TempDir dir_;
  SqliteConnection db_;
};

TEST_F(SqliteStatementTest, AFixedTextIsPreparedOnceAndLeftResetAndCleared) {
  sqlite3_stmt* first = nullptr;
  sqlite3_stmt* second = nullptr;
  EXPECT_EQ(Lookup("a", &first), "A");
  EXPECT_EQ(Lookup("b", &second), "B");
  EXPECT_EQ(first, second) << "the same prepared statement";
  EXPECT_EQ(db_.KeptStatementsForTest(), 1u);
  // Left after a row was read: no read transaction held, no value kept.
  EXPECT_EQ(sqlite3_stmt_busy(first), 0);
  char* expanded = sqlite3_expanded_sql(first);
  ASSERT_NE(expanded, nullptr);
  // An unbound parameter expands to NULL; a binding left over from the last lookup would show 'b'.
  EXPECT_EQ(std::string(expanded), "SELECT value FROM t WHERE key = NULL");
  sqlite3_free(expanded);
  EXPECT_EQ(sqlite3_next_stmt(db_.get(), nullptr), first) << "no other statement is open";
  EXPECT_EQ(sqlite3_next_stmt(db_.get(), first), nullptr);
}

TEST_F(SqliteStatementTest, ANestedUseOfTheSameTextGetsAStatementOfItsOwn) {
  SqliteStatement outer(db_, kSelect);
  outer.BindText(":key", "a");
  ASSERT_EQ(outer.Step(), SQLITE_ROW);
  sqlite3_stmt* inner = nullptr;
  // The kept statement is busy in `outer`. Sharing it would rebind its key and lose the row
  // `outer` stands on.
  EXPECT_EQ(Lookup("b", &inner), "B");
  EXPECT_NE(inner, outer.get());
  // The outer use still reads its own row.
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(outer.get(), 0)), "A");
  EXPECT_EQ(db_.KeptStatementsForTest(), 1u);
}

TEST_F(SqliteStatementTest, OtherTextsAreNotKeptAndBadOnesFailEachTime) {
  {
    const std::string count = "SELECT count(*) FROM t";
    SqliteStatement own(db_, RuntimeSql{count});
    ASSERT_TRUE(own.ok());
    EXPECT_EQ(own.Step(), SQLITE_ROW);
  }
  EXPECT_EQ(db_.KeptStatementsForTest(), 0u);
  // Tried twice to show that a failed text is prepared afresh and leaves nothing kept.
  for (int i = 0; i < 2; ++i) {
    SqliteStatement bad(db_, "SELECT nothing FROM nowhere");
    EXPECT_FALSE(bad.ok());
    EXPECT_EQ(bad.Step(), SQLITE_MISUSE);
  }
  EXPECT_EQ(db_.KeptStatementsForTest(), 0u);
}

TEST_F(SqliteStatementTest, AMovedConnectionKeepsItsStatementsAndAClosedOneHasNone) {
  EXPECT_EQ(Lookup("a"), "A");
  // The kept statements move along with the connection, and the emptied db_ can be assigned to
  // again.
  SqliteConnection moved(std::move(db_));
  EXPECT_EQ(moved.KeptStatementsForTest(), 1u);
  EXPECT_FALSE(db_);
  db_ = std::move(moved);
  EXPECT_EQ(Lookup("b"), "B");
  db_.reset();
  EXPECT_EQ(db_.KeptStatementsForTest(), 0u);
  // With no open connection the statement reports not ok.
  SqliteStatement none(db_, kSelect);
  EXPECT_FALSE(none.ok());
}

TEST_F(SqliteStatementTest, ATransactionRollsBackUnlessCommitted) {
  {
    // Leaving the block without Commit() rolls back, so 'c' is not found below.
    SqliteTransaction transaction(db_);
    ASSERT_TRUE(transaction.ok());
    ASSERT_TRUE(ExecSql("INSERT INTO t VALUES ('c', 'C')", db_));
  }
  EXPECT_EQ(Lookup("c"), "");
  {
    SqliteTransaction transaction(db_);
    ASSERT_TRUE(ExecSql("INSERT INTO t VALUES ('d', 'D')", db_));
    EXPECT_TRUE(transaction.Commit());
  }
  EXPECT_EQ(Lookup("d"), "D");
  // Autocommit is on again only when no transaction is left open.
  EXPECT_EQ(sqlite3_get_autocommit(db_.get()), 1);
}

}  // namespace
}  // namespace LURNA
