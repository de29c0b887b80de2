#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "daemon/daemon_options.h"
#include "daemon/run_daemon.h"
#include "platform/console.h"
#include "platform/signal_watcher.h"

int main(int argc, char** argv) {
  LURNA::platform::InstallFatalSignalHandlers();

  std::vector<std::string> args(argv, argv + argc);
  LURNA::DaemonOptions options;
  if (auto exit_status = LURNA::ParseOptions(args, options, std::cout, std::cerr)) return *exit_status;

  // Daemon mode forks before any thread exists; the starting process
  // returns here with the start's outcome.
  LURNA::platform::StartReport report;
  if (LURNA::RunsDaemon(options) && !options.standalone) {
    if (auto exit_status = LURNA::EnterDaemonMode(&report)) return *exit_status;
  }

  // Ctrl-C, hang-up and termination arrive on a thread of their own, where
  // the handler may log and stop the run loop without async-signal limits.
  LURNA::platform::SignalWatcher signals({SIGINT, SIGHUP, SIGTERM}, LURNA::OnSignal);
  return LURNA::Dispatch(options, args.empty() ? std::string("lusyncd") : args[0], report);
}
