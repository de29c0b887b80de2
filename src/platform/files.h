#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

namespace LURNA::platform {

// File-system calls whose Linux form differs from what std::filesystem offers.
// All are thread-safe; none throws.

// Creates one directory level with mode 0700. Succeeds (no error) when the
// directory exists already, also when another thread or process won the race.
std::error_code MakeOwnerOnlyDirectory(const std::string& path);

// Renames `from` to `to`, refusing (EEXIST) when `to` exists; never replaces.
std::error_code RenameNoReplace(const std::string& from, const std::string& to);

// Creates `path` with mode 0600, or empties an existing file and restricts
// it to 0600. The file is closed again; callers open it with their own stream.
std::error_code CreateOwnerOnlyFile(const std::string& path);

// A regular file (links followed) that this process may execute.
[[nodiscard]] bool IsExecutableFile(const std::string& path);

// Which directory a path leads to (links followed): one directory has one
// identity however it is reached, through links or bind mounts.
struct DirectoryId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const DirectoryId&) const = default;
  auto operator<=>(const DirectoryId&) const = default;
};
// Nothing when `path` is no directory or cannot be looked at.
[[nodiscard]] std::optional<DirectoryId> DirectoryIdOf(const std::string& path);

}  // namespace LURNA::platform
