#pragma once

#include <string>

namespace LURNA {

// `text` with the values of credentials written as "***": parameters named
// token, password, signature or authorization in URLs and form bodies, JSON
// members of these names, and "Authorization:" header lines. Names compare
// case-insensitively. Thread-safe.
[[nodiscard]] std::string MaskCredentials(const std::string& text);

}  // namespace LURNA
