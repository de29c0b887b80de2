#pragma once

#include <string>

namespace LURNA {

// The one spelling of a path that a client gives: absolute and lexically
// normal, so that "/a/./b", "/a//b", "/a/c/../b" and "/a/b/" all name "/a/b"
// (the root stays "/"). Links are not resolved: a link keeps the path the
// user gave. False, with `out` untouched, for an empty or relative path and
// for one holding a NUL byte (the file calls would read a shorter path).
// Pure text work; thread-safe.
[[nodiscard]] bool MakeNormalAbsolutePath(const std::string& path, std::string& out);

}  // namespace LURNA
