/*
 * Chooses the folder below which a user's file is opened, then leaves the opening to
 * platform::RegularFile. UserFiles picks that base from its locked set of watch folders;
 * CheckedUploadFile has a fixed base and identity and remembers whether an open ever failed.
 */
#include "library/user_files.h"

namespace LURNA {
namespace {

bool IsBelow(const std::string& folder, const std::string& path) {
  // "/" already ends in the separator, so the general test would look for a second one.
  if (folder == "/") return path.size() > 1 && path.front() == '/';
  // The size test runs first, so the index is in range; the slash test keeps "/a/bc" from counting
  // as below "/a/b".
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

void UserFiles::SetFolders(const std::vector<std::string>& folders) {
  std::lock_guard lock(mutex_);
  folders_ = std::set<std::string>(folders.begin(), folders.end());
}

void UserFiles::AddFolder(const std::string& folder) {
  std::lock_guard lock(mutex_);
  folders_.insert(folder);
}

void UserFiles::RemoveFolder(const std::string& folder) {
  std::lock_guard lock(mutex_);
  folders_.erase(folder);
}

std::string UserFiles::BaseOf(const std::string& path) const {
  std::string base;
  {
    std::lock_guard lock(mutex_);
    for (const std::string& folder : folders_) {
      // With "/a" and "/a/b" both watched, "/a/b/c" gets "/a/b", whatever the order of the set.
      if (IsBelow(folder, path) && folder.size() > base.size()) base = folder;
    }
  }
  return base.empty() ? FolderOf(path) : base;
}

platform::RegularFile UserFiles::Open(const std::string& path, std::error_code& ec) const {
  return platform::RegularFile::OpenBelow(BaseOf(path), path, ec);
}

platform::RegularFile CheckedUploadFile::Open(std::error_code& ec) const {
  platform::RegularFile file = platform::RegularFile::OpenBelowAs(base_, path_, identity_, ec);
  // Stays set for good: a later successful open does not clear it.
  if (!file.is_open()) refused_ = true;
  return file;
}

}  // namespace LURNA
