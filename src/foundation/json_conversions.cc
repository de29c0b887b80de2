/*
 * Converts between json-c values and C++ integers with fixed limits, whatever the platform's width
 * of long. For strings, Scan turns the text into a sign and a 64-bit magnitude, and ToSigned or
 * ToUnsigned then fits that to the target width. ReadNumber picks between this route and json-c's
 * integer reading by the type of the value. NewUInt64 is the counterpart for writing, and uses
 * digits as text where a signed 64-bit integer is too small.
 */
#include "foundation/json_conversions.h"

#include <json-c/json.h>

#include <limits>
#include <string>
#include <type_traits>

namespace LURNA::json_conversions {
namespace {

// A decimal number as strto* scans it: magnitude saturated at 2^64 - 1.
struct ScannedNumber {
  bool negative = false;
  bool overflow = false;  // the magnitude did not fit in 64 bits
  uint64_t magnitude = 0;
};

// The range from tab to carriage return also covers line feed, vertical tab and form feed,
// independent of the locale.
bool IsCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

ScannedNumber Scan(const char* text) {
  ScannedNumber n;
  while (IsCSpace(*text)) ++text;
  // One sign at most is consumed, so "--5" stops at the second sign and scans as 0.
  if (*text == '+' || *text == '-') n.negative = *text++ == '-';
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  for (; *text >= '0' && *text <= '9'; ++text) {
    uint64_t digit = static_cast<uint64_t>(*text - '0');
    // Tests for room before multiplying, so the arithmetic cannot wrap. With magnitude
    // 1844674407370955161, the digit 5 gives exactly 2^64 - 1 and passes, while 6 overflows. After
    // that the saturated magnitude keeps failing this test for later digits.
    if (n.magnitude > (kMax - digit) / 10) {
      n.overflow = true;
      n.magnitude = kMax;
    } else if (!n.overflow) {
      n.magnitude = n.magnitude * 10 + digit;
    }
  }
  return n;
}

template <typename T>
T ToSigned(const ScannedNumber& n) {
  using U = std::make_unsigned_t<T>;
  constexpr U kMaxPositive = static_cast<U>(std::numeric_limits<T>::max());
  if (n.negative) {
    // The negative side reaches one further: for 32 bits, 2147483648 is still allowed and
    // "-2147483649" gives the minimum.
    if (n.overflow || n.magnitude > kMaxPositive + 1u) return std::numeric_limits<T>::min();
    // Negating in the unsigned type handles the minimum, whose magnitude has no positive signed
    // counterpart.
    return static_cast<T>(U{0} - static_cast<U>(n.magnitude));
  }
  if (n.overflow || n.magnitude > kMaxPositive) return std::numeric_limits<T>::max();
  return static_cast<T>(n.magnitude);
}

template <typename U>
U ToUnsigned(const ScannedNumber& n) {
  // The overflow flag matters at 64 bits, where the saturated magnitude equals the limit. Without
  // it "-18446744073709551616" would be negated to 1.
  if (n.overflow || n.magnitude > std::numeric_limits<U>::max()) return std::numeric_limits<U>::max();
  U value = static_cast<U>(n.magnitude);
  // Wraps as strtoul does: "-5" in 32 bits gives 4294967291.
  return n.negative ? static_cast<U>(U{0} - value) : value;
}

// An int value by `from_int`, a string value by `from_text`.
template <typename T, typename FromInt, typename FromText>
bool ReadNumber(json_object* value, T& out, FromInt from_int, FromText from_text) {
  switch (json_object_get_type(value)) {
    case json_type_int:
      out = from_int(value);
      return true;
    case json_type_string:
      out = from_text(json_object_get_string(value));
      return true;
    // Also reached for nullptr, which json-c types as null; `out` keeps its value.
    default:
      return false;
  }
}

}  // namespace

json_object* NewUInt64(uint64_t value) {
  if (value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return json_object_new_int64(static_cast<int64_t>(value));
  }
  // 9223372036854775807 is still an integer; 9223372036854775808 becomes a string, which
  // ReadUInt64 turns back into the same number.
  std::string digits = std::to_string(value);
  return json_object_new_string_len(digits.data(), static_cast<int>(digits.size()));
}

json_object* NewString(const char* value, int length) {
  if (value == nullptr) return json_object_new_string("");
  if (length <= 0) return json_object_new_string(value);
  return json_object_new_string_len(value, length);
}

int32_t TextToInt32(const char* text) { return ToSigned<int32_t>(Scan(text)); }
uint32_t TextToUInt32(const char* text) { return ToUnsigned<uint32_t>(Scan(text)); }
int64_t TextToInt64(const char* text) { return ToSigned<int64_t>(Scan(text)); }
uint64_t TextToUInt64(const char* text) { return ToUnsigned<uint64_t>(Scan(text)); }

bool ReadInt(json_object* value, int& out) { return ReadNumber(value, out, json_object_get_int, TextToInt32); }

bool ReadUInt(json_object* value, unsigned& out) {
  auto clamped = [](json_object* v) { return static_cast<unsigned>(json_object_get_int(v)); };
  return ReadNumber(value, out, clamped, TextToUInt32);
}

bool ReadInt64(json_object* value, int64_t& out) {
  return ReadNumber(value, out, json_object_get_int64, TextToInt64);
}

bool ReadUInt64(json_object* value, uint64_t& out) {
  auto reinterpreted = [](json_object* v) { return static_cast<uint64_t>(json_object_get_int64(v)); };
  return ReadNumber(value, out, reinterpreted, TextToUInt64);
}

}  // namespace LURNA::json_conversions
