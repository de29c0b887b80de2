#include "foundation/app_folders.h"

#include <filesystem>
#include <vector>

#include "foundation/file_utils.h"
#include "foundation/text_utils.h"
#include "platform/environment.h"

namespace LURNA {
namespace {

std::string Child(const std::string& parent, const std::string& name) {
  std::string path = parent + "/" + name;
  CheckCreateDirectory(path);
  return path;
}

}  // namespace

std::string GetAppDataRoot() {
  auto location = platform::GetAppDataLocation();
  if (!location) {
    std::error_code ec;
    return std::filesystem::current_path(ec).string();
  }
  if (!location->parent_must_exist && !IsValidDirectory(location->parent)) {
    // The XDG data folder may not exist on a fresh account.
    std::error_code ec;
    std::filesystem::create_directories(location->parent, ec);
  }
  CheckCreateDirectory(location->root);
  return location->root;
}

std::string GetProfileFolder(const std::string& name, const std::string& sub) {
  std::string folder = name.empty() ? "Default" : (sub.empty() ? name : name + "_" + sub);
  return Child(GetAppDataRoot(), folder);
}

std::string GetConfFolder(const std::string& name, const std::string& sub) {
  return Child(GetProfileFolder(name, sub), "conf");
}

std::string GetLogsFolder(const std::string& name, const std::string& sub) {
  return Child(GetProfileFolder(name, sub), "logs");
}

std::string GetCacheFolder(const std::string& name, const std::string& sub) {
  return Child(GetProfileFolder(name, sub), "cache");
}

std::string GetCacheSubFolder(const std::string& sub_folder, const std::string& name, const std::string& sub) {
  std::string cache = GetCacheFolder(name, sub);
  return sub_folder.empty() ? cache : Child(cache, sub_folder);
}

std::string GetPhotoCacheFolder(const std::string& sub_folder, const std::string& name, const std::string& sub) {
  std::string photo = Child(GetCacheFolder(name, sub), "photo");
  return sub_folder.empty() ? photo : Child(photo, sub_folder);
}

std::string GetDbFolder(const std::string& name, const std::string& sub) {
  return Child(GetProfileFolder(name, sub), "db");
}

bool CreateCacheSubPath(const std::string& name, const std::string& relative_path) {
  if (name.empty() || relative_path.empty()) return false;
  std::vector<std::string> pieces;
  SplitString(relative_path, '/', pieces);
  std::string path = GetCacheFolder(name, "");
  for (const auto& piece : pieces) path = Child(path, piece);
  return true;
}

std::string GetExecutableDirectory() {
  std::string path = platform::GetExecutablePath();
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(0, slash);
}

}  // namespace LURNA
