#pragma once

#include <cstdint>
#include <string>

namespace LURNA::platform {

class RegularFile;

// What a look at a file tells about other processes writing to it.
struct FileProbe {
  enum class State {
    kMissing,     // no such entry
    kNotRegular,  // a directory, a device, a pipe, a dangling or looping link, ...
    kUnreadable,  // this process may not open it
    kBusy,        // some process holds it open for writing
    kFree,        // nobody holds it open for writing
    kUnknown,     // leases are refused here (not the owner, or the file system)
  };
  State state = State::kMissing;
  int64_t size = 0;
  int64_t mtime_ns = 0;  // modification time, nanoseconds since 1970
};

// Opens `path` as a RegularFile (a final link is followed: a link to a
// regular file is judged as that file) and probes it.
// Thread-safe; never blocks on another process.
[[nodiscard]] FileProbe ProbeFileWriters(const std::string& path);

// Asks for a read lease on the open file, which the kernel grants only
// while no process (this one included) has the file open for writing; the
// lease is given back at once. Size and modification time are those of
// the file as it was opened. Never blocks on another process.
[[nodiscard]] FileProbe ProbeFileWriters(const RegularFile& file);

}  // namespace LURNA::platform
