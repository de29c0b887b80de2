/*
 * Gives each test its own shared-memory names and finds the segments again by listing the folder.
 * A segment counts when it starts with the prefix and ends with the user's suffix, which is cut
 * off before the name is returned.
 */
#include "support/config_store.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "platform/shared_memory.h"

namespace LURNA::test {
namespace {

// Where glibc keeps POSIX shared memory.
constexpr char kShmFolder[] = "/dev/shm";

}  // namespace

std::string UniqueStorePrefix() {
  static std::atomic<int> counter{0};
  return "LUT" + std::to_string(::getpid()) + "x" + std::to_string(++counter);
}

std::vector<std::string> StoreSegments(const std::string& prefix) {
  std::vector<std::string> names;
  // The underscore keeps LUT7x1 from also matching the segments of LUT7x10.
  const std::string start = prefix + "_";
  const std::string end = platform::PerUserName("");
  std::error_code ec;
  // With ec, a folder that cannot be opened gives an empty list, not an exception.
  for (const auto& entry : std::filesystem::directory_iterator(kShmFolder, ec)) {
    std::string name = entry.path().filename().string();
    if (name.rfind(start, 0) != 0 || name.size() < end.size() ||
        name.compare(name.size() - end.size(), end.size(), end) != 0) {
      continue;
    }
    names.push_back(name.substr(0, name.size() - end.size()));
  }
  return names;
}

void RemoveStoreSegments(const std::string& prefix) {
  for (const auto& name : StoreSegments(prefix)) platform::RemoveSegment(name);
}

}  // namespace LURNA::test
