#pragma once

#include <string>
#include <utility>
#include <vector>

namespace LURNA {

// Small text operations. Pure functions, thread-safe.

[[nodiscard]] bool StartsWith(const std::string& text, const std::string& prefix);
[[nodiscard]] bool EndsWith(const std::string& text, const std::string& suffix);

// Removes every character of `chars` from both ends.
[[nodiscard]] std::string Trim(const std::string& text, const std::string& chars = " \t\r\n");

// The text unchanged when it fits in `max_length` (at least 20); otherwise
// head + " ... " + tail, max_length characters in all, tail = max(max/3, 8).
[[nodiscard]] std::string ShortenMiddle(const std::string& text, size_t max_length);

// Appends the non-empty pieces between `separator`s, each trimmed of
// `trim_chars`, to `pieces` (not cleared). False for an empty text.
bool SplitString(const std::string& text, char separator, std::vector<std::string>& pieces,
                 const std::string& trim_chars = "");

// Like SplitString, but a double-quoted span that starts a segment stays
// one piece, quotes included. False for an empty text or an odd number of quotes.
bool SplitQuoted(const std::string& text, char separator, std::vector<std::string>& pieces,
                 const std::string& trim_chars = "");

// Rewrites `text` as its `separator`-delimited pieces joined by `joiner`.
// False for an empty text or a zero separator.
bool ReplaceSeparator(std::string& text, char separator, const std::string& joiner);

// Appends (key, value) for every piece that holds "=", both trimmed.
bool ParseKeyValueList(const std::string& text, std::vector<std::pair<std::string, std::string>>& pairs,
                       char separator);

// Replaces every "<...>" span by one blank, then trims the ends.
bool StripMarkup(std::string& text);

}  // namespace LURNA
