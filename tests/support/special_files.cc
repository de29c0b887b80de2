/*
 * Makes special files for tests and counts this process's threads, which the kernel lists as one
 * entry each under /proc/self/task.
 */
#include "support/special_files.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>

namespace LURNA::test {

bool MakeFifo(const std::string& path) { return ::mkfifo(path.c_str(), 0644) == 0; }

bool MakeEndlessCharDevice(const std::string& path) {
  return ::mknod(path.c_str(), S_IFCHR | 0644, makedev(1, 9)) == 0;
}

int ThreadCountOfThisProcess() {
  int count = 0;
  std::error_code ec;
  // Any error ends the loop; an unreadable folder counts as 0.
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) {
    ++count;
  }
  return count;
}

}  // namespace LURNA::test
