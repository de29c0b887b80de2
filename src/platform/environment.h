#pragma once

#include <optional>
#include <string>

namespace LURNA::platform {

// Environment and process-location queries. Thread-safe as long as nobody
// modifies the environment concurrently (the daemon never does).

// The value of an environment variable; nullopt when unset.
[[nodiscard]] std::optional<std::string> GetEnv(const char* name);

// Where the application-data root lives: "$APPDATA/LURNA" when APPDATA is set
// and not empty, else "${XDG_DATA_HOME:-$HOME/.local/share}/LURNA". nullopt
// when neither APPDATA nor HOME (nor XDG_DATA_HOME) is available.
struct AppDataLocation {
  std::string root;          // ".../LURNA"
  std::string parent;        // the folder that holds it
  bool parent_must_exist;    // APPDATA: yes; XDG: its folders may be created
};
[[nodiscard]] std::optional<AppDataLocation> GetAppDataLocation();

// Full path of the running program file; empty when it cannot be read.
[[nodiscard]] std::string GetExecutablePath();

}  // namespace LURNA::platform
