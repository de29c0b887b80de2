/*
 * Turns a password into hex text and back in four-byte groups; both directions need the same mask.
 */
#include "foundation/password_scramble.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace LURNA {

std::string ScramblePassword(const std::string& password, uint32_t mask) {
  // A zero byte ends the password here.
  const size_t size = std::strlen(password.c_str());
  std::string out;
  out.reserve((size + 3) / 4 * 8);
  for (size_t start = 0; start < size; start += 4) {
    uint32_t value = 0;
    for (size_t i = start; i < size && i < start + 4; ++i) {
      // The first byte ends up highest: "abc" packs to 0x00616263 and, with the default mask, is
      // written as "6c145763".
      value = (value << 8) | static_cast<unsigned char>(password[i]);
    }
    char group[9];
    std::snprintf(group, sizeof group, "%08x", value ^ mask);
    out.append(group, 8);
  }
  return out;
}

std::string UnscramblePassword(const std::string& stored, uint32_t mask) {
  if (stored.empty() || stored.size() % 8 != 0) return {};
  std::string out;
  for (size_t start = 0; start < stored.size(); start += 8) {
    uint32_t value = 0;
    bool parsed = true;
    for (size_t i = start; i < start + 8; ++i) {
      int c = static_cast<unsigned char>(stored[i]);
      if (!std::isxdigit(c)) {
        parsed = false;
        break;
      }
      value = (value << 4) | static_cast<uint32_t>(std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10);
    }
    // Groups decoded before this one are kept and returned.
    if (!parsed || value == 0) break;
    value ^= mask;
    for (int shift = 24; shift >= 0; shift -= 8) {
      char byte = static_cast<char>((value >> shift) & 0xFF);
      // Zero bytes are the padding of a short last group, so "6c145763" gives back "abc".
      if (byte != 0) out += byte;
    }
  }
  return out;
}

}  // namespace LURNA
