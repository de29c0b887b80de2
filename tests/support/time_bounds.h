#pragma once

#include <chrono>

namespace LURNA::test {

// How long the code under test may take for something a user waits on.
// The sanitizer builds run several times slower and share a loaded machine
// with the rest of the suite, so their bounds are wider; the normal build
// keeps the tight ones.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr int kSlowdown = 5;
#else
inline constexpr int kSlowdown = 1;
#endif

template <class Rep, class Period>
[[nodiscard]] constexpr std::chrono::duration<Rep, Period> Bound(std::chrono::duration<Rep, Period> normal) {
  return normal * kSlowdown;
}

}  // namespace LURNA::test
