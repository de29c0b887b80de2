/*
 * Small wrappers around Linux calls that create, rename, test and identify files and directories.
 * The functions share no state, and those that change something return the errno of the failing
 * step.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace LURNA::platform {
namespace {

std::error_code LastError() { return {errno, std::generic_category()}; }

}  // namespace

std::error_code MakeOwnerOnlyDirectory(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return {};
  // Saved at once, since the stat below may overwrite errno.
  int err = errno;
  struct stat st {};
  if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  // EEXIST here means that something other than a directory holds the name.
  return {err == EEXIST ? ENOTDIR : err, std::generic_category()};
}

std::error_code RenameNoReplace(const std::string& from, const std::string& to) {
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return LastError();
  // File systems without RENAME_NOREPLACE: link refuses an existing target atomically.
  if (::link(from.c_str(), to.c_str()) != 0) return LastError();
  if (::unlink(from.c_str()) != 0) {
    // Kept before the clean-up unlink can change errno; removing the new name leaves the file
    // under its old one.
    std::error_code ec = LastError();
    ::unlink(to.c_str());
    return ec;
  }
  return {};
}

std::error_code CreateOwnerOnlyFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return LastError();
  std::error_code ec;
  // The mode given to open counts only for a new file, so an existing one is restricted here.
  if (::fchmod(fd, 0600) != 0) ec = LastError();
  ::close(fd);
  return ec;
}

bool IsExecutableFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<DirectoryId> DirectoryIdOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  return DirectoryId{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

}  // namespace LURNA::platform
