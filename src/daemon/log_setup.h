#pragma once

#include <string>

namespace LURNA {

// Points the process-wide logger at the daemon's log file: application name
// `name`, maximum level `level`, file logs/<name>_<UTC date>.log in the
// application's folder, emptied at the first call of the process.
void InitLog(const std::string& name, int level);

// Detaches the logger from the file and closes it; later lines are dropped.
void CloseLogFile();

}  // namespace LURNA
