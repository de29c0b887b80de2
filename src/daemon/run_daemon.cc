#include "daemon/run_daemon.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>

#include "config/config_manager.h"
#include "daemon/daemon_command.h"
#include "daemon/log_setup.h"
#include "daemon/lusync_app.h"
#include "daemon/single_instance.h"
#include "daemon/test_overrides.h"
#include "foundation/app_folders.h"
#include "foundation/log_escape.h"
#include "foundation/logger.h"
#include "foundation/request_handler.h"
#include "platform/atomic_file.h"
#include "platform/system_limits.h"

namespace LURNA {
namespace {

// The daemon's fixed port, whatever its listening-port setting says.
constexpr int kDaemonCommandPort = 47688;
constexpr int kDaemonCommandTimeoutMs = 5000;
// The exit status of a daemon whose start failed after the guard.
constexpr int kStartFailedStatus = 1;

int LogLevelFor(const DaemonOptions& options) {
  if (options.trace) return TRACE;
  if (options.verbose) return VERBOSE;
  if (options.debug) return DEBUG;
  return LOG;
}

// Writes the command-line overrides; without --base-url and --provider
// their settings return to the built-in defaults at every start.
void WriteOverrides(const DaemonOptions& options) {
  ConfigManager& config = ConfigManager::Instance();
  if (!options.base_url.empty()) config.SetValue("com.lurna.api.base-url", options.base_url);
  if (!options.provider.empty()) config.SetValue("com.lurna.lusync.provider", options.provider);
  if (options.concurrent > 0) config.SetValue("com.lurna.lusync.concurrent", std::to_string(options.concurrent));
}

// Test runs: a guard of the test's own, probed on the test's port and
// waited for no longer than the test says.
void UseTestGuardIfAsked() {
  auto suffix = TestOverride(kGuardSuffixVariableForTest);
  auto port_text = TestOverride(kGuardProbePortVariableForTest);
  auto wait_text = TestOverride(kGuardWaitMsVariableForTest);
  if (!suffix && !port_text && !wait_text) return;
  const int port = port_text ? std::atoi(port_text->c_str()) : 47688;
  const auto wait = wait_text ? std::chrono::milliseconds(std::atoi(wait_text->c_str())) : kSingleInstanceWait;
  SetSingleInstanceForTest(suffix.value_or(""), port, wait);
}

// Temporary files of the settings file that a killed daemon left; they may
// hold the token. Only a daemon holding the guard writes that file.
void RemoveSettingsLeftovers(const ConfigOptions& options) {
  const std::string path = GetConfFolder(options.application_name, "") + "/" + options.config_file_name;
  if (int removed = platform::RemoveAtomicWriteLeftovers(path)) {
    LU_LOG(LOG, "Removed %d unfinished temporary copies of %s", removed, LogEscape(path).c_str());
  }
}

// Every connection of the local service (relayed ones twice) and every
// file and socket of the managers takes a descriptor: the daemon takes all
// it is allowed.
void LogDescriptorLimit() {
  const auto limit = platform::RaiseDescriptorLimit();
  if (!limit) {
    LU_LOG(WARN, "Cannot read the limit of open files");
  } else if (limit->soft < limit->hard) {
    LU_LOG(WARN, "Open files: the soft limit stays %llu (hard limit %llu)", static_cast<unsigned long long>(limit->soft),
           static_cast<unsigned long long>(limit->hard));
  } else {
    LU_LOG(DEBUG, "Open files: at most %llu", static_cast<unsigned long long>(limit->soft));
  }
}

}  // namespace

ConfigOptions DaemonConfigOptions() {
  ConfigOptions options = GetGlobalConfigOptions(kDaemonQueueId);
  if (auto prefix = TestOverride(kStorePrefixVariableForTest)) {
    options.shared_memory_prefix = *prefix;
    options.queue_id = *prefix + "_" + kDaemonQueueId;
  }
  return options;
}

bool RunsDaemon(const DaemonOptions& options) { return options.command.empty() || options.command == "start"; }

int Dispatch(const DaemonOptions& options, const std::string& program, platform::StartReport& report) {
  if (RunsDaemon(options)) return RunDaemon(options, report);
  if (options.command == "stop") return SendCommandToDaemon("shutdown");
  if (options.command == "status") return SendCommandToDaemon("getStatus");
  std::cerr << "invalid command: " << options.command << '\n';
  PrintUsage(program, std::cerr);
  return 1;
}

std::optional<int> EnterDaemonMode(platform::StartReport* report) { return platform::LeaveConsole(report); }

int SendCommandToDaemon(const std::string& command) {
  int port = kDaemonCommandPort;
  if (auto port_text = TestOverride(kCommandPortVariableForTest)) port = std::atoi(port_text->c_str());
  const DaemonCommandResult result = SendDaemonCommand(port, command, kDaemonCommandTimeoutMs);
  const DaemonCommandMessage message = DescribeDaemonCommandResult(result, port);
  (message.to_standard_output ? std::cout : std::cerr) << message.text << std::flush;
  return 0;
}

void OnSignal(int signal_number) {
  switch (signal_number) {
    case SIGINT:
    case SIGHUP:  // the terminal went away: shut down as cleanly as on Ctrl-C
      LU_LOG(LOG, "User pressed 'Ctrl-C', stopping lusync normally ...");
      LuSyncApp::Instance().Stop();
      break;
    case SIGTERM:
      LU_LOG(LOG, "Killed!");
      std::_Exit(1);
    default:
      LU_LOG(FATAL, "ERROR: signal %d received!", signal_number);
      std::_Exit(1);
  }
}

int RunDaemon(const DaemonOptions& options, platform::StartReport& report) {
  if (options.standalone) std::cout << "Running LuSync in standalone mode!" << std::endl;
  UseTestGuardIfAsked();
  if (!OpenSingleInstance()) {
    report.Send(255);
    return -1;
  }
  if (!CheckSingleInstance()) {
    std::cerr << "lusyncd is running!" << std::endl;
    report.Send(2);
    return 2;
  }
  std::string error;
  if (!PrepareAppDataRoot(&error)) {
    std::cerr << "lusyncd: " << error << std::endl;
    UnlockSingleInstance();
    report.Send(1);
    return 1;
  }
  // Until the start is settled, its FATAL lines go to standard error too:
  // the console in standalone mode, the starting command's in daemon mode
  // (which keeps it until the report below).
  Logger::Instance().SetFatalToStandardError(true);
  RequestHandler::Instance().Start(1);
  InitLog("LuSync", LogLevelFor(options));
  LogDescriptorLimit();

  const ConfigOptions config_options = DaemonConfigOptions();
  RemoveSettingsLeftovers(config_options);
  LU_LOG(LOG, "Initializing LuConfigManager ...");
  if (!ConfigManager::Instance().Init(config_options)) {
    LU_LOG(FATAL, "ERROR: Cannot initialize LuConfigManager!");
    CloseLogFile();
    RequestHandler::Instance().Stop();
    UnlockSingleInstance();
    report.Send(255);
    return -1;
  }
  WriteOverrides(options);

  LuSyncApp& app = LuSyncApp::Instance();
  const bool started = app.Initialize();
  if (started) {
    // The service listens: the starting command may return.
    report.Send(0);
    Logger::Instance().SetFatalToStandardError(false);
    app.Run();
  }
  app.Shutdown();

  ConfigManager::Instance().Shutdown();
  LU_LOG(LOG, "LuSync shutdown gracefully!");
  CloseLogFile();
  RequestHandler::Instance().Stop();
  UnlockSingleInstance();
  // A failed start is reported once the guard is free again, so that the
  // next start does not find this daemon still there.
  report.Send(kStartFailedStatus);
  return started ? 0 : kStartFailedStatus;
}

}  // namespace LURNA
