#pragma once

#include <string>

namespace LURNA {

// A random version-4 UUID, lower-case with hyphens; prefix + "_" + UUID when
// the prefix is not empty. Thread-safe.
[[nodiscard]] std::string MakeUniqueId(const std::string& prefix);

// prefix + "_" + NowStamp() + "_" + n + suffix, n counting from 1 per process.
// Thread-safe: two calls never get the same n.
[[nodiscard]] std::string MakeUniqueName(const std::string& prefix, const std::string& suffix);

}  // namespace LURNA
