#pragma once

#include <map>
#include <string>

namespace LURNA {

// Small text helpers of the S3 client: header maps, the flat XML scan of S3
// answers, and the checks that keep outside text out of headers and logs.
// Pure functions, thread-safe.

// Replaces the value of an existing `name` or inserts the pair.
void SetMapValue(std::map<std::string, std::string>& map, const std::string& name, const std::string& value);

// Looks for "<tag>" in `xml` from `position`. When found, `value` becomes the
// text up to the next "</tag>" and `position` moves behind that; otherwise
// `position` becomes the end of the text, so every later lookup in the same
// text fails too, and `value` is left alone.
bool GetXmlTagValue(std::string& value, size_t& position, const std::string& tag, const std::string& xml);

// Whether `text` holds an ASCII control character other than a tab.
[[nodiscard]] bool HasControlCharacters(const std::string& text);

// Whether `name` may stand before the ':' of a header line.
[[nodiscard]] bool IsValidHeaderName(const std::string& name);

// Whether the header carries a credential that never reaches a log or trace.
[[nodiscard]] bool IsSecretHeader(const std::string& name);

// The header line "name: value", with the value written as "***" for a
// secret header.
[[nodiscard]] std::string PrintableHeader(const std::string& name, const std::string& value);

// A block of header lines (as a trace shows them) with the value of every
// secret header written as "***".
[[nodiscard]] std::string MaskSecretHeaders(const std::string& lines);

}  // namespace LURNA
