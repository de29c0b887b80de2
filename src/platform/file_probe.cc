/*
 * Judges whether a file is open for writing by asking the kernel for a read lease. The path
 * overload opens the file and turns a failure to open into a state; an open file goes on to the
 * other overload, which tests the lease.
 */
#include "platform/file_probe.h"

#include <fcntl.h>

#include <cerrno>

#include "platform/regular_file.h"

namespace LURNA::platform {

FileProbe ProbeFileWriters(const std::string& path) {
  FileProbe probe;
  std::error_code ec;
  const RegularFile file = RegularFile::Open(path, ec);
  if (!file.is_open()) {
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) {
      probe.state = FileProbe::State::kMissing;
    } else if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted) {
      probe.state = FileProbe::State::kUnreadable;
    } else {
      probe.state = FileProbe::State::kNotRegular;  // a pipe, a device, a link loop, ...
    }
    return probe;
  }
  return ProbeFileWriters(file);
}

FileProbe ProbeFileWriters(const RegularFile& file) {
  FileProbe probe;
  probe.size = file.size();
  probe.mtime_ns = file.mtime_ns();
  if (fcntl(file.descriptor(), F_SETLEASE, F_RDLCK) == 0) {
    fcntl(file.descriptor(), F_SETLEASE, F_UNLCK);
    probe.state = FileProbe::State::kFree;
  } else {
    // EAGAIN means that a conflicting open exists; another errno says nothing about writers, so it
    // must not read as busy.
    probe.state = errno == EAGAIN ? FileProbe::State::kBusy : FileProbe::State::kUnknown;
  }
  return probe;
}

}  // namespace LURNA::platform
