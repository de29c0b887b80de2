#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace LURNA::platform {

// The limits the system puts on this process's sockets and descriptors.
// All functions are thread-safe.

// The largest accept queue a listening socket may have: the kernel caps
// every listen() backlog at net.core.somaxconn (read from /proc; SOMAXCONN
// where that cannot be read).
[[nodiscard]] int LargestListenBacklog();

// This process's limit of open descriptors (RLIMIT_NOFILE).
struct DescriptorLimit {
  uint64_t soft = 0;
  uint64_t hard = 0;  // RLIM_INFINITY shows as UINT64_MAX
};

// Raises the soft limit of open descriptors to the hard one; the limit
// that holds afterwards. nullopt when it could not be read; a soft limit
// that could not be raised stays as it was.
[[nodiscard]] std::optional<DescriptorLimit> RaiseDescriptorLimit();

// How many more descriptors this process may open now: the soft limit
// less those open (counted in /proc/self/fd). 0 when it cannot tell.
[[nodiscard]] size_t FreeDescriptors();

}  // namespace LURNA::platform
