#include "platform/owned_object.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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
  if ((info.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    throw UnsafeObjectError(display_name + ": mode " + mode + " lets other users in");
  }
}

}  // namespace LURNA::platform
