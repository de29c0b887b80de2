#pragma once

#include <string>

#include "daemon/daemon_options.h"

namespace LURNA {

// Runs the command that the options name and returns the exit status:
// the daemon itself (no command, "start"), a client ("stop", "status"),
// or the usage for anything else.
[[nodiscard]] int Dispatch(const DaemonOptions& options, const std::string& program);

// The daemon's life from start-up to shutdown; the exit status.
[[nodiscard]] int RunDaemon(const DaemonOptions& options);

// Leaves the console: a new session, standard streams on /dev/null.
void EnterDaemonMode();

// Sends a command to the running daemon's local service and prints the
// answer, or "lusyncd is not running!" when no answer comes within 5 s.
// Always 0.
int SendCommandToDaemon(const std::string& command);

// What the daemon does on SIGINT and SIGTERM; runs on the signal thread.
void OnSignal(int signal_number);

}  // namespace LURNA
