/*
 * Refuses named shared-memory objects that other users own or can reach. OpenOwnedObject gets a
 * descriptor first and hands it to CheckOwnedObject. The check therefore concerns the very object
 * the caller will use, not a name that could be bound to another.
 */
#include "platform/owned_object.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace LURNA::platform {

void CheckOwnedObject(int fd, const std::string& display_name) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    throw UnsafeObjectError(display_name + ": cannot check its owner: " + std::strerror(errno));
  }
  if (!S_ISREG(info.st_mode)) throw UnsafeObjectError(display_name + ": not a regular object");
  if (info.st_uid != ::geteuid()) {
    throw UnsafeObjectError(display_name + ": owned by user " + std::to_string(info.st_uid) + ", not by user " +
                            std::to_string(::geteuid()));
  }
  // 0640 & 077 is 040, so group read alone is refused; 0600 gives 0 and passes.
  if ((info.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    throw UnsafeObjectError(display_name + ": mode " + mode + " lets other users in");
  }
}

int OpenOwnedObject(const std::string& system_name, int flags, const std::string& display_name) {
  int fd;
  do {
    fd = ::shm_open(system_name.c_str(), flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    switch (errno) {
      case ENOENT:
        // Nothing has run since the open that could change errno, so the caller still sees ENOENT.
        return -1;
      case ELOOP:
        throw UnsafeObjectError(display_name + ": a symbolic link");
      case EACCES:
        throw UnsafeObjectError(display_name + ": another user's object");
      default:
        throw std::system_error(errno, std::generic_category(), display_name);
    }
  }
  try {
    // The caller has no descriptor until this function returns, so a failed check must close it
    // here.
    CheckOwnedObject(fd, display_name);
  } catch (...) {
    ::close(fd);
    throw;
  }
  return fd;
}

}  // namespace LURNA::platform
