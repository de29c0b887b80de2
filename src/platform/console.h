#pragma once

namespace LURNA::platform {

// Leaves the controlling terminal: a new session, and standard input, output
// and error reopened on /dev/null. Returns false when the streams could not
// be reopened (the process keeps running either way).
bool DetachFromConsole();

}  // namespace LURNA::platform
