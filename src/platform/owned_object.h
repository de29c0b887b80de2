#pragma once

#include <stdexcept>
#include <string>

namespace LURNA::platform {

// Named objects (shared memory, the single-instance guard) live in folders
// that every local user may write to, so another user can create one under
// our name before we do. Such an object is never used.

// Thrown when a named object exists but another user owns it or may reach
// it; what() names the object and says why.
class UnsafeObjectError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Checks the object open on `fd` (shown to the user as `display_name`): a
// regular file owned by the effective user with no access for group or
// others. Throws UnsafeObjectError otherwise. Thread-safe.
void CheckOwnedObject(int fd, const std::string& display_name);

// Opens the existing named object `system_name` ("/" + name, in the
// shared-memory folder) with `flags` (O_RDONLY or O_RDWR) and checks it as
// CheckOwnedObject does, before anything reads or maps it. Never follows a
// symbolic link and never waits: a FIFO planted under the name is refused,
// not opened for ever. The descriptor (close-on-exec), which the caller
// closes; -1 with errno ENOENT when there is no such object. Throws
// UnsafeObjectError for an object that is not ours alone, std::system_error
// when it cannot be opened. Thread-safe.
[[nodiscard]] int OpenOwnedObject(const std::string& system_name, int flags, const std::string& display_name);

}  // namespace LURNA::platform
