#pragma once

#include <string>

namespace LURNA {

// Folders under the application-data root, each created (mode 0700) at every
// call, with every folder above it that the call builds. A folder that cannot
// be created is logged by CheckCreateDirectory and its path returned anyway.
// Paths carry no trailing separator. Thread-safe.

// "$APPDATA/LURNA", else "${XDG_DATA_HOME:-$HOME/.local/share}/LURNA"; the
// current working directory (not created) when neither can be found.
[[nodiscard]] std::string GetAppDataRoot();

// Makes sure the application-data root exists before anything is written
// there: creates it and, when missing, the folders that hold it ($APPDATA
// included), each 0700. False with `*error` naming the folder and the
// reason when it cannot, or when no root can be found.
[[nodiscard]] bool PrepareAppDataRoot(std::string* error);

// root/Default for an empty name; root/name_sub when sub is set; else root/name.
[[nodiscard]] std::string GetProfileFolder(const std::string& name, const std::string& sub);
[[nodiscard]] std::string GetConfFolder(const std::string& name, const std::string& sub);
[[nodiscard]] std::string GetLogsFolder(const std::string& name, const std::string& sub);
[[nodiscard]] std::string GetCacheFolder(const std::string& name, const std::string& sub);
// The cache folder itself when sub_folder is empty.
[[nodiscard]] std::string GetCacheSubFolder(const std::string& sub_folder, const std::string& name,
                                            const std::string& sub);
[[nodiscard]] std::string GetPhotoCacheFolder(const std::string& sub_folder, const std::string& name,
                                              const std::string& sub);
[[nodiscard]] std::string GetDbFolder(const std::string& name, const std::string& sub);
// Creates cache/piece1/piece2/... of the "/"-separated relative path.
bool CreateCacheSubPath(const std::string& name, const std::string& relative_path);

// The folder that holds the running program file.
[[nodiscard]] std::string GetExecutableDirectory();

}  // namespace LURNA
