/*
 * Asks the kernel for its limits afresh on each call, keeping nothing in between, and gives a
 * fallback value or an empty result when a read fails.
 */
#include "platform/system_limits.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <fstream>

namespace LURNA::platform {
namespace {

std::optional<DescriptorLimit> ReadDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
  return DescriptorLimit{static_cast<uint64_t>(limit.rlim_cur), static_cast<uint64_t>(limit.rlim_max)};
}

}  // namespace

int LargestListenBacklog() {
  std::ifstream file("/proc/sys/net/core/somaxconn");
  int value = 0;
  if (file >> value && value > 0) return value;
  return SOMAXCONN;
}

std::optional<DescriptorLimit> RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
  if (limit.rlim_cur != limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &limit);
  }
  // Reads again rather than returning `limit`, because setrlimit may have refused and its result
  // is ignored.
  return ReadDescriptorLimit();
}

size_t FreeDescriptors() {
  const auto limit = ReadDescriptorLimit();
  if (!limit) return 0;
  DIR* folder = ::opendir("/proc/self/fd");
  if (folder == nullptr) return 0;
  uint64_t open = 0;
  while (const dirent* entry = ::readdir(folder)) {
    if (entry->d_name[0] != '.') ++open;
  }
  ::closedir(folder);
  // The folder's own descriptor was counted; it is closed again.
  open = open > 0 ? open - 1 : 0;
  // With a soft limit of 1024 and 11 numbered entries, 10 remain open and 1014 are free. The limit
  // may be lower than the open count, so the comparison keeps the unsigned difference from
  // wrapping.
  return limit->soft > open ? static_cast<size_t>(limit->soft - open) : 0;
}

}  // namespace LURNA::platform
