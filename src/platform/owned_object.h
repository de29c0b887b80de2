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

}  // namespace LURNA::platform
