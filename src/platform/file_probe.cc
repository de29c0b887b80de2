#include "platform/file_probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace LURNA::platform {

FileProbe ProbeFileWriters(const std::string& path) {
  FileProbe probe;
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      probe.state = FileProbe::State::kMissing;
    } else if (errno == EACCES || errno == EPERM) {
      probe.state = FileProbe::State::kUnreadable;
    } else {
      probe.state = FileProbe::State::kNotRegular;  // ELOOP for a link, ENXIO for a socket, ...
    }
    return probe;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    probe.state = FileProbe::State::kNotRegular;
    return probe;
  }
  probe.size = st.st_size;
  probe.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
    fcntl(fd, F_SETLEASE, F_UNLCK);
    probe.state = FileProbe::State::kFree;
  } else {
    probe.state = errno == EAGAIN ? FileProbe::State::kBusy : FileProbe::State::kUnknown;
  }
  close(fd);
  return probe;
}

}  // namespace LURNA::platform
