/*
 * Runs one SQL query against a SQLite file and returns its first column, either joined into text
 * or counted per path. Both public functions share one helper that opens and closes its own
 * connection on each call, so nothing is kept between calls. A file that cannot be opened gives
 * the same empty result as a query without rows.
 */
#include "library_rows.h"

#include <sqlite3.h>

#include <vector>

namespace LURNA::test {
namespace {

// Column 0 of every row, as stored (names may hold line breaks).
std::vector<std::string> ColumnValues(const std::string& db, const std::string& sql) {
  std::vector<std::string> values;
  sqlite3* handle = nullptr;
  if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(handle, 2000);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(stmt, 0);
        // An SQL NULL becomes "", so the row still counts.
        values.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
      }
    }
    sqlite3_finalize(stmt);
  }
  // SQLite can hand back a handle even when opening fails, so this runs on both paths.
  sqlite3_close(handle);
  return values;
}

}  // namespace

std::string QueryLibrary(const std::string& db, const std::string& sql) {
  std::string out;
  for (const std::string& value : ColumnValues(db, sql)) out += value + "\n";
  return out;
}

std::map<std::string, int> RowsByPath(const std::string& db) {
  std::map<std::string, int> rows;
  for (const std::string& path : ColumnValues(db, "SELECT filepath FROM media_files")) rows[path] += 1;
  return rows;
}

}  // namespace LURNA::test
