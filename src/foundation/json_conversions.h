#pragma once

#include <cstdint>

struct json_object;

namespace LURNA::json_conversions {

// The readings and makings that JsonObject and JsonArray share, internal to
// the JSON classes. Each returns false, leaving `out` alone, for nullptr and for
// the types it does not accept. Thread-safe.

// Int values by json-c's 32-bit reading (clamped); strings as strtol reads
// a 32-bit long.
bool ReadInt(json_object* value, int& out);
// ReadInt's int reading reinterpreted; strings as a 32-bit strtoul.
bool ReadUInt(json_object* value, unsigned& out);
// Int values; strings as strtoll.
bool ReadInt64(json_object* value, int64_t& out);
// Int values reinterpreted; strings as strtoull.
bool ReadUInt64(json_object* value, uint64_t& out);

// A new value: an int below 2^63, a string of the decimal digits from 2^63 up.
[[nodiscard]] json_object* NewUInt64(uint64_t value);
// A new string of `length` bytes, or up to the zero byte when `length` is 0
// or less; "" for a null pointer.
[[nodiscard]] json_object* NewString(const char* value, int length);

// strto*-style readings of decimal text of each width: leading white space
// and a sign, digits up to the first non-digit, 0 without digits,
// saturation at the type's limits (unsigned forms negate in their width).
[[nodiscard]] int32_t TextToInt32(const char* text);
[[nodiscard]] uint32_t TextToUInt32(const char* text);
[[nodiscard]] int64_t TextToInt64(const char* text);
[[nodiscard]] uint64_t TextToUInt64(const char* text);

}  // namespace LURNA::json_conversions
