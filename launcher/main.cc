#include <cstdio>
#include <string>

#include "foundation/app_folders.h"
#include "platform/child_process.h"

namespace {

// The folder of the launcher's own program file.
std::string GetModuleDirectory() { return LURNA::GetExecutableDirectory(); }

constexpr char kUsage[] = "Usage: LuSyncLauncher (no arguments): starts lusyncd from its own folder, detached\n";

}  // namespace

// The daemon always starts with its defaults. Words given anyway are most
// likely a request for help or meant for lusyncd: starting a daemon that
// silently ignores them would surprise, so nothing starts.
int main(int argc, char** argv) {
  if (argc > 1) {
    const std::string word = argv[1];
    std::fputs(kUsage, word == "-h" || word == "--help" ? stdout : stderr);
    return 1;
  }
  const std::string path = GetModuleDirectory() + "/lusyncd";
  std::string error;
  if (!LURNA::platform::SpawnDetached(path, &error)) {
    std::fprintf(stderr, "Cannot launch lusyncd! path: %s\n", path.c_str());
  }
  return 0;
}
