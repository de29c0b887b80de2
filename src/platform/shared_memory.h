#pragma once

#include <boost/interprocess/managed_shared_memory.hpp>
#include <cstddef>
#include <memory>
#include <string>

#include "platform/owned_object.h"

namespace LURNA::platform {

// Named shared memory of the current user. Callers use the object's own
// name; the system name adds "_<uid>", so every user of the machine has
// objects of their own. Segments are created exclusively, owner-only
// (0600); one that exists already is used only when the effective user owns
// it and nobody else has access.
//
// Thread-safe. Opening and removing may race with other processes; the
// system keeps a removed segment mapped for those that still hold it.

// A managed segment: named objects allocated inside the mapping.
using SharedSegment = boost::interprocess::managed_shared_memory;

// name + "_" + the real user id.
[[nodiscard]] std::string PerUserName(const std::string& name);

// Each of these throws boost::interprocess::interprocess_exception (or
// std::system_error) when the segment cannot be opened (or created),
// UnsafeObjectError when it is not ours alone: another user's, open to
// others, a symbolic link or anything but a regular file (a FIFO planted
// under the name is refused, never waited on).
// Opens the segment, or creates one of `size` bytes when there is none.
[[nodiscard]] std::unique_ptr<SharedSegment> OpenOrCreateSegment(const std::string& name, std::size_t size);
// Opens an existing segment for reading and writing.
[[nodiscard]] std::unique_ptr<SharedSegment> OpenSegment(const std::string& name);

// Removes the segment's name; false when there was none (or it is not ours).
bool RemoveSegment(const std::string& name);

// Whether a segment of ours of that name exists.
[[nodiscard]] bool SegmentExists(const std::string& name);

}  // namespace LURNA::platform
