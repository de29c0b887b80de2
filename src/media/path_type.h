#pragma once

#include <string>

namespace LURNA {

// The kind of storage a path lives on:
//   0 undetermined (empty or relative path), 1 no such root, 2 removable,
//   3 fixed, 4 network, 5 CD or DVD, 6 RAM disk, 7 an ftp, sftp, http or
//   https address with a path.
// A "dvd://" prefix is dropped before the root is judged. A path that
// starts with "//" or "\\" is a network path; a drive-letter root such as
// "C:" names no root on Linux; an absolute path has the type of the mount
// that holds it (see platform/drive_type.h). Thread-safe.
[[nodiscard]] int GetPathType(const std::string& path);

// GetPathType(path) is 2.
[[nodiscard]] bool IsRemovablePath(const std::string& path);

}  // namespace LURNA
