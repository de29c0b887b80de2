#pragma once

#include <optional>
#include <string>

#include "config/config_options.h"
#include "daemon/daemon_options.h"
#include "platform/console.h"

namespace LURNA {

// The daemon's own change queue: a daemon started again takes over its
// queue and its entry among the store's users.
inline constexpr const char* kDaemonQueueId = "LUSYNC-83902562-FF08-4F5E-A6D3-D7BD9DAC4576";

// The shared global store with the daemon's queue id.
[[nodiscard]] ConfigOptions DaemonConfigOptions();

// Whether the options' command runs the daemon (no command, "start").
[[nodiscard]] bool RunsDaemon(const DaemonOptions& options);

// Runs the command that the options name and returns the exit status:
// the daemon itself (no command, "start"), a client ("stop", "status"),
// or the usage for anything else. `report` is the daemon-mode channel back
// to the starting command (empty in every other case).
[[nodiscard]] int Dispatch(const DaemonOptions& options, const std::string& program, platform::StartReport& report);

// The daemon's life from start-up to shutdown; the exit status: 0 after a
// normal shutdown, 1 when a step of the application's start failed (after
// the normal shutdown), 2 when another daemon runs, 255 (-1) when the
// guard or the settings store cannot be opened safely. Tells the starting
// command through `report` how the start went: 0 once the service listens,
// or the failure's status once the daemon has shut down. Until then FATAL
// lines also go to standard error.
[[nodiscard]] int RunDaemon(const DaemonOptions& options, platform::StartReport& report);

// Leaves the console (daemon mode): the exit status of the starting command
// in the process that was started; nullopt in the daemon, `*report` set.
// REQUIRES: no other thread runs yet.
[[nodiscard]] std::optional<int> EnterDaemonMode(platform::StartReport* report);

// Sends a command to the running daemon's local service and prints the
// answer and a line break, or "lusyncd is not running!" when no answer comes
// within 5 s.
// Always 0.
int SendCommandToDaemon(const std::string& command);

// What the daemon does on SIGINT, SIGHUP and SIGTERM; runs on the signal
// thread.
void OnSignal(int signal_number);

}  // namespace LURNA
