#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace LURNA {

// Text as it goes into a log line: nothing in it can end the line and start
// a forged one, and the line stays valid UTF-8. A line feed and a carriage
// return become the two characters \n and \r; every other control
// character but the tab (C0, DEL, and the C1 controls U+0080..U+009F, which
// some terminals obey) and every byte that is not part of well-formed UTF-8
// becomes \xHH, byte by byte; all else stays as it is. With a `limit`, a
// longer text is cut to its first `limit` bytes, followed by
// " ... (N bytes)". Thread-safe.
//
// The logger applies this to every line it writes, so callers need it only
// for the limit.
[[nodiscard]] std::string LogEscape(std::string_view text, size_t limit = std::string_view::npos);

// How much of a body (a request's, an answer's) that is logged as invalid
// the log line shows.
inline constexpr size_t kLoggedBodyLimit = 512;
// The same for a C string; null gives "".
[[nodiscard]] std::string LogEscape(const char* text, size_t limit = std::string_view::npos);

// Whether LogEscape would change `text` (without a limit).
[[nodiscard]] bool NeedsLogEscape(std::string_view text);

}  // namespace LURNA
