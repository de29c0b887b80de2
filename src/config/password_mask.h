#pragma once

#include <cstdint>

namespace LURNA {

// The setting that holds the mask of the stored password's obfuscation
// (ScramblePassword), as a number in decimal or "0x" hexadecimal text.
inline constexpr const char* kPasswordMaskKey = "com.lurna.account.password-mask";

// The mask from the settings store; kDefaultPasswordMask when the setting is
// missing or unusable (logged). Thread-safe.
[[nodiscard]] uint32_t GetPasswordMask();

}  // namespace LURNA
