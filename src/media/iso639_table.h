#pragma once

#include <cstddef>

namespace LURNA {

// One two-letter ISO 639-1 code and its three-letter ISO 639-2 code.
struct Iso639Pair {
  const char* two_letter;
  const char* three_letter;
};

// Every ISO 639-1 code except "ab", with its ISO 639-2 bibliographic code,
// in ascending order of the two-letter code. Generated; see
// scripts/generate_iso639_table.py.
inline constexpr size_t kIso639PairCount = 183;
extern const Iso639Pair kIso639Pairs[kIso639PairCount];

}  // namespace LURNA
