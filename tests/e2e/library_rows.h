#pragma once

// What a daemon's library.db holds, read by the tests beside the running
// daemon (read-only, waiting up to 2 s for its writer).
#include <map>
#include <string>

namespace LURNA::test {

// Column 0 of every row of `sql`, one per line; "" when the file cannot be
// read as a database.
[[nodiscard]] std::string QueryLibrary(const std::string& db, const std::string& sql);

// Rows of media_files per path; empty when the file cannot be read.
[[nodiscard]] std::map<std::string, int> RowsByPath(const std::string& db);

}  // namespace LURNA::test
