/*
 * Rewrites an absolute path to one spelling by its text alone.
 */
#include "foundation/normal_path.h"

#include <filesystem>

namespace LURNA {

bool MakeNormalAbsolutePath(const std::string& path, std::string& out) {
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return false;
  // "/a/b/.." comes out as "/a/", so the loop strips that slash too.
  std::string normal = std::filesystem::path(path).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  out = std::move(normal);
  return true;
}

}  // namespace LURNA
