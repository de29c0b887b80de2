#pragma once

#include <string>

namespace LURNA {

// The three-letter ISO 639-2 (bibliographic) code of a two-letter ISO 639-1
// code ("de" gives "ger"); the key is matched exactly, case included.
// "none" for a code the table lacks. Thread-safe.
[[nodiscard]] std::string GetIso639Code(const std::string& code);

// The language assumed when none is known: "eng".
[[nodiscard]] std::string GetDefaultLanguage();

}  // namespace LURNA
