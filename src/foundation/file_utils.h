#pragma once

#include <cstdint>
#include <string>

namespace LURNA {

// File-system helpers. None throws for a file-system error (except
// IsSamePath); each logs "[<name>] filesystem_error: <text>" at ERROR and
// returns its neutral value. Thread-safe; symbolic links are never followed
// by the functions that remove things.

[[nodiscard]] bool Exists(const std::string& path);
[[nodiscard]] bool IsRegular(const std::string& path);
[[nodiscard]] bool IsValidDirectory(const std::string& path);
[[nodiscard]] bool IsValidFile(const std::string& path);
[[nodiscard]] bool IsValidPath(const std::string& path);
// Size of a regular file; -1 for a missing path or a directory.
[[nodiscard]] int64_t FileSize(const std::string& path);
// Modification time in seconds since the epoch; 0 on error.
[[nodiscard]] int64_t LastWriteTime(const std::string& path);
// Whether a proper ancestor of `path` is the same object as `parent`. `path`
// is normalised lexically first ("a/", "a/." and "a/b/.." name "a").
[[nodiscard]] bool IsSubPath(const std::string& path, const std::string& parent);
[[nodiscard]] bool IsParentPath(const std::string& parent, const std::string& path);
// Throws std::filesystem::filesystem_error when neither path exists.
[[nodiscard]] bool IsSamePath(const std::string& a, const std::string& b);

// Creates one level (mode 0700); true when the directory exists afterwards.
bool CheckCreateDirectory(const std::string& path);
// Removes a file or an empty directory; true also when nothing was there.
bool Remove(const std::string& path);
// Moves `from` to `to`; false when `to` exists (both are left as they were).
bool Rename(const std::string& from, const std::string& to);
// Removes entries whose name starts with `prefix` or ends with `suffix`
// (empty: not used), descending into real sub-folders when `recursive`.
void RemoveDirectoryFiles(const std::string& folder, const std::string& prefix, const std::string& suffix,
                          bool recursive);
// Removes regular files in the tree whose whole name matches the Perl regex.
bool SafeRemoveFilesInDirectory(const std::string& folder, const std::string& pattern);
// Removes nothing; false when `folder` is not a directory, true otherwise
// (a non-empty folder is logged).
bool SafeRemoveDirectory(const std::string& folder);

// The file's bytes up to the first zero byte. False when it cannot be opened.
bool ReadFileToString(const std::string& path, std::string& out);

// From the last dot of the last component to its end ("" without a dot).
[[nodiscard]] std::string GetFileExtension(const std::string& path);

}  // namespace LURNA
