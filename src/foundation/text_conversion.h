#pragma once

#include <string>

namespace LURNA {

// Conversions between UTF-8 and wide text. Invalid input never fails: bad
// sequences become U+FFFD. On Linux the "ANSI" code page is UTF-8.

// The UTF-8 text up to its first zero byte, as wide text.
[[nodiscard]] std::wstring Utf8ToWide(const std::string& text);
[[nodiscard]] std::string WideToUtf8(const std::wstring& wide);
[[nodiscard]] std::string WideToAnsi(const std::wstring& wide);
[[nodiscard]] std::wstring AnsiToWide(const std::string& text);

}  // namespace LURNA
