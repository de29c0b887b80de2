/*
 * Works out the data folders of a profile and creates them on the way, so asking for a path also
 * changes the disk. Paths start at GetAppDataRoot, pass through GetProfileFolder and gain one
 * level per Child call, parent before child. PrepareAppDataRoot creates the root separately and is
 * the one that explains a failure in words.
 */
#include "foundation/app_folders.h"

#include <filesystem>
#include <vector>

#include "foundation/file_utils.h"
#include "foundation/text_utils.h"
#include "platform/environment.h"
#include "platform/files.h"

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
    // The error_code form keeps a failed lookup from throwing.
    return std::filesystem::current_path(ec).string();
  }
  // A missing parent that must already exist is left alone here, not created.
  if (!location->parent_must_exist && !IsValidDirectory(location->parent)) {
    // The XDG data folder may not exist on a fresh account.
    std::error_code ec;
    std::filesystem::create_directories(location->parent, ec);
  }
  CheckCreateDirectory(location->root);
  return location->root;
}

bool PrepareAppDataRoot(std::string* error) {
  auto location = platform::GetAppDataLocation();
  if (!location) {
    *error = "no application-data folder: neither APPDATA nor HOME is set";
    return false;
  }
  // Every missing level from the top down, owner-only.
  std::filesystem::path path;
  for (const auto& part : std::filesystem::path(location->root)) {
    path /= part;
    // An absolute path yields "/" as its first part, which is skipped. For "/a/b" the calls below
    // get "/a", then "/a/b".
    if (path == path.root_path() || path.empty()) continue;
    // The first failure ends the walk; levels made before it stay.
    if (std::error_code ec = platform::MakeOwnerOnlyDirectory(path.string())) {
      *error = "cannot create the application-data folder '" + path.string() + "': " + ec.message();
      return false;
    }
  }
  return true;
}

std::string GetProfileFolder(const std::string& name, const std::string& sub) {
  // ("", "x") gives "Default", ("p", "") gives "p" and ("p", "x") gives "p_x": without a name, sub
  // is ignored.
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
  // Each piece extends the path before it: "a/b" creates "a" in the cache folder, then "a/b". The
  // last piece becomes a directory too, so pass no file name.
  for (const auto& piece : pieces) path = Child(path, piece);
  return true;
}

std::string GetExecutableDirectory() {
  std::string path = platform::GetExecutablePath();
  size_t slash = path.rfind('/');
  // "/opt/app/bin" gives "/opt/app"; a path without a slash comes back unchanged.
  return slash == std::string::npos ? path : path.substr(0, slash);
}

}  // namespace LURNA
