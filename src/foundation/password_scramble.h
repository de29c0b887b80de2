#pragma once

#include <cstdint>
#include <string>

namespace LURNA {

// The stored password is obfuscated, not encrypted: each group of four bytes
// is XORed with a 32-bit mask and written as eight hex digits.
//
// The mask's lowest byte is zero, so a group of non-zero bytes can never
// scramble to 0 (which the reader takes as the end of the password).
inline constexpr uint32_t kDefaultPasswordMask = 0x6C753500;

// Empty for an empty password; 8 hex digits per started 4-byte group.
[[nodiscard]] std::string ScramblePassword(const std::string& password, uint32_t mask = kDefaultPasswordMask);

// The password back; empty when `stored` is empty or its length is not a
// multiple of 8. Stops at a group that is not hex or is zero.
[[nodiscard]] std::string UnscramblePassword(const std::string& stored, uint32_t mask = kDefaultPasswordMask);

}  // namespace LURNA
