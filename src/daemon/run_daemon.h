#pragma once

#include <string>

#include "config/config_options.h"
#include "daemon/daemon_options.h"

namespace LURNA {

// The daemon's own change queue: a daemon started again takes over its
// queue and its entry among the store's users.
inline constexpr const char* kDaemonQueueId = "LUSYNC-83902562-FF08-4F5E-A6D3-D7BD9DAC4576";

// The shared global store with the daemon's queue id.
[[nodiscard]] ConfigOptions DaemonConfigOptions();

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
