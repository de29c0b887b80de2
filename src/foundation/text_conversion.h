#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace LURNA {

// Conversions between UTF-8 and wide text. Invalid input never fails: bad
// sequences become U+FFFD. On Linux the "ANSI" code page is UTF-8.

// The UTF-8 text up to its first zero byte, as wide text.
[[nodiscard]] std::wstring Utf8ToWide(const std::string& text);
[[nodiscard]] std::string WideToUtf8(const std::wstring& wide);
[[nodiscard]] std::string WideToAnsi(const std::wstring& wide);
[[nodiscard]] std::wstring AnsiToWide(const std::string& text);

// Whether `text` is well-formed UTF-8: no stray or missing continuation
// bytes, overlong forms, surrogates or values above U+10FFFF. NUL bytes
// are well-formed.
[[nodiscard]] bool IsValidUtf8(std::string_view text);
// How many bytes at the start of `text` form one well-formed character (1
// to 4); 0 when they do not, or when `text` is empty.
[[nodiscard]] size_t Utf8CharacterLength(std::string_view text);
// `text` with each ill-formed sequence (its longest start that could have
// begun a character, or one byte) replaced by U+FFFD; valid text unchanged.
[[nodiscard]] std::string ToValidUtf8(std::string_view text);

}  // namespace LURNA
