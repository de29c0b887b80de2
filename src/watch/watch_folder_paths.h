#pragma once

// Path helpers the importer's files share: the one spelling of a path and
// whether one path lies below another. Pure text work; thread-safe.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "foundation/normal_path.h"
#include "media/watch_folder.h"

namespace LURNA::watch_paths {

// A normal absolute path as it is; anything else as lexically normal as it gets.
inline std::string Normal(const std::string& path) {
  std::string normal;
  if (MakeNormalAbsolutePath(path, normal)) return normal;
  normal = std::filesystem::path(path).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

// Whether `child` lies strictly below `parent`, by whole components: "/a/b"
// holds "/a/b/c" but not "/a/bc". Both normal.
inline bool IsBelow(const std::string& parent, const std::string& child) {
  if (parent == "/") return child.size() > 1 && child.front() == '/';
  return child.size() > parent.size() && child.compare(0, parent.size(), parent) == 0 && child[parent.size()] == '/';
}

// A record's scan time in seconds; 0 for an empty text or one that is no number.
inline int64_t ScanTimeOf(const WatchFolder& record) {
  if (record.scan_time.empty()) return 0;
  char* end = nullptr;
  const long long parsed = std::strtoll(record.scan_time.c_str(), &end, 10);
  return end != nullptr && *end == '\0' ? parsed : 0;
}

}  // namespace LURNA::watch_paths
