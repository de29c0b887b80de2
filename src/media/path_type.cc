#include "media/path_type.h"

#include "foundation/text_utils.h"
#include "media/pattern_machine.h"
#include "platform/drive_type.h"

namespace LURNA {
namespace {

constexpr int kUndetermined = 0;
constexpr int kNetwork = 4;
constexpr int kRemoteAddress = 7;

// The root of `path` as the daemon's paths spell it: "//server" (or
// "\\server") for a network path; a drive-style prefix that ends in ':'
// before any separator ("C:", "dvd:", "ftp:"); "/" for another absolute
// path; "" for a relative one.
std::string RootName(const std::string& path) {
  if (StartsWith(path, "//") || StartsWith(path, "\\\\")) return path.substr(0, path.find_first_of("/\\", 2));
  size_t colon = path.find(':');
  if (colon != std::string::npos && colon > 0 && path.find_first_of("/\\") > colon) return path.substr(0, colon + 1);
  return StartsWith(path, "/") ? "/" : "";
}

}  // namespace

int GetPathType(const std::string& path) {
  std::string root = RootName(path);
  if (root.empty()) return kUndetermined;
  std::string rest = path;
  if (root.find("dvd:") != std::string::npos) {
    rest = path.size() > 6 ? path.substr(6) : std::string();  // "dvd://"
    root = RootName(rest);
  }
  static const PatternMachine::Pattern kRemoteAddressPattern("^(http|https|ftp|sftp)://.+/.*");
  if (kRemoteAddressPattern.Matches(path)) return kRemoteAddress;
  if (StartsWith(root, "//") || StartsWith(root, "\\\\")) return kNetwork;
  return platform::GetDriveType(root == "/" ? rest : root);
}

bool IsRemovablePath(const std::string& path) { return GetPathType(path) == platform::kDriveRemovable; }

}  // namespace LURNA
