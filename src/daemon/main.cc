#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "daemon/daemon_options.h"
#include "daemon/run_daemon.h"
#include "platform/signal_watcher.h"

int main(int argc, char** argv) {
  LURNA::platform::InstallFatalSignalHandlers();
  // Ctrl-C and termination arrive on a thread of their own, where the
  // handler may log and stop the run loop without async-signal limits.
  LURNA::platform::SignalWatcher signals({SIGINT, SIGTERM}, LURNA::OnSignal);

  std::vector<std::string> args(argv, argv + argc);
  LURNA::DaemonOptions options;
  if (auto exit_status = LURNA::ParseOptions(args, options, std::cerr)) return *exit_status;
  return LURNA::Dispatch(options, args.empty() ? std::string("lusyncd") : args[0]);
}
