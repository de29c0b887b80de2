#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace LURNA::platform {

// Replaces the file at `path` by one holding `content`: writes a new
// owner-only (0600) temporary file in the same folder, flushes it to disk
// and renames it over `path`, so that a reader sees the old or the new
// content, never a mix, and a failed write leaves the old file as it was
// (the temporary file is removed). Thread-safe; concurrent writers of one
// path each replace it whole.
std::error_code WriteFileAtomically(const std::string& path, std::string_view content);

// Removes the temporary files that writes of `path` left behind when the
// process was killed between creating and renaming them. REQUIRES: no other
// process writes `path` now (its temporary file would go too). Returns how
// many were removed.
int RemoveAtomicWriteLeftovers(const std::string& path);

}  // namespace LURNA::platform
