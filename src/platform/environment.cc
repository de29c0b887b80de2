/*
 * Reads the process environment and /proc to tell where application data belongs and which program
 * file is running. GetAppDataLocation asks GetEnv for its variables in a fixed order, and what
 * cannot be found comes back as an empty result.
 */
#include "platform/environment.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace LURNA::platform {

std::optional<std::string> GetEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<AppDataLocation> GetAppDataLocation() {
  if (auto appdata = GetEnv("APPDATA"); appdata && !appdata->empty()) {
    return AppDataLocation{*appdata + "/LURNA", *appdata, true};
  }
  std::string base;
  if (auto xdg = GetEnv("XDG_DATA_HOME"); xdg && !xdg->empty()) {
    base = *xdg;
  } else if (auto home = GetEnv("HOME"); home && !home->empty()) {
    base = *home + "/.local/share";
  } else {
    return std::nullopt;
  }
  return AppDataLocation{base + "/LURNA", base, false};
}

std::string GetExecutablePath() {
  // readlink does not say how long the target is; grow until it fits.
  std::vector<char> buffer(256);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {};
    // A result that fills the buffer may have been cut off: at 256 bytes a target of 255 is taken,
    // one of 256 is read again with 512.
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
    if (buffer.size() >= (1u << 20)) return {};
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace LURNA::platform
