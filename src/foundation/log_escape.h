#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace LURNA {

// Outside text (file names, client parameters, cloud and S3 answers, what
// a library says about them) as it goes into a log line: nothing in it can
// end the line and start a forged one. A line feed and a carriage return
// become the two characters \n and \r, every other byte below 0x20 except
// the tab becomes \xHH; all else stays as it is (UTF-8 or not). With a
// `limit`, a longer text is cut to its first `limit` bytes, followed by
// " ... (N bytes)". Thread-safe.
//
//   LU_LOG(LOG, "Watchfolder %s is removed!", LogEscape(path).c_str());
[[nodiscard]] std::string LogEscape(std::string_view text, size_t limit = std::string_view::npos);

// How much of a body (a request's, an answer's) that is logged as invalid
// the log line shows.
inline constexpr size_t kLoggedBodyLimit = 512;
// The same for a C string; null gives "".
[[nodiscard]] std::string LogEscape(const char* text, size_t limit = std::string_view::npos);

}  // namespace LURNA
