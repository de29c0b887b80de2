#pragma once

#include <string>

namespace LURNA {

// The text with the string value of every member whose name ends in
// "token", "password" or "signature", or is "authorization" (any case),
// replaced by "***". Works on broken and cut-off JSON too, so that text
// that failed to parse can be logged. Thread-safe.
[[nodiscard]] std::string MaskJsonSecrets(const std::string& text);

}  // namespace LURNA
