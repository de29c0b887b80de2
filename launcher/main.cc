#include <cstdio>
#include <string>

#include "foundation/app_folders.h"
#include "platform/child_process.h"

namespace {

// The folder of the launcher's own program file.
std::string GetModuleDirectory() { return LURNA::GetExecutableDirectory(); }

}  // namespace

// Arguments are ignored: the daemon always starts with its defaults.
int main() {
  const std::string path = GetModuleDirectory() + "/lusyncd";
  std::string error;
  if (!LURNA::platform::SpawnDetached(path, &error)) {
    std::fprintf(stderr, "Cannot launch lusyncd! path: %s\n", path.c_str());
  }
  return 0;
}
