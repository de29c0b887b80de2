#include "daemon/run_daemon.h"

#include <csignal>
#include <cstdlib>
#include <iostream>

#include "LuNetwork/http_client.h"
#include "config/config_manager.h"
#include "daemon/log_setup.h"
#include "daemon/lusync_app.h"
#include "daemon/single_instance.h"
#include "daemon/test_overrides.h"
#include "foundation/logger.h"
#include "foundation/request_handler.h"
#include "platform/console.h"

namespace LURNA {
namespace {

// The daemon's fixed address, whatever its listening-port setting says.
constexpr char kDaemonCommandUrl[] = "http://localhost:47688/lurna/lusync/";
constexpr int kDaemonCommandTimeoutMs = 5000;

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

}  // namespace

ConfigOptions DaemonConfigOptions() {
  ConfigOptions options = GetGlobalConfigOptions(kDaemonQueueId);
  if (auto prefix = TestOverride(kStorePrefixVariableForTest)) {
    options.shared_memory_prefix = *prefix;
    options.queue_id = *prefix + "_" + kDaemonQueueId;
  }
  return options;
}

int Dispatch(const DaemonOptions& options, const std::string& program) {
  if (options.command.empty() || options.command == "start") return RunDaemon(options);
  if (options.command == "stop") return SendCommandToDaemon("shutdown");
  if (options.command == "status") return SendCommandToDaemon("getStatus");
  std::cerr << "invalid command: " << options.command;
  PrintUsage(program, std::cerr);
  return 1;
}

void EnterDaemonMode() { platform::DetachFromConsole(); }

int SendCommandToDaemon(const std::string& command) {
  HttpClient client;
  client.SetTotalTimeout(kDaemonCommandTimeoutMs);
  std::string body;
  if (client.Get(std::string(kDaemonCommandUrl) + command, body) == HttpClient::kOk) {
    std::cout << body << std::flush;
  } else {
    std::cerr << "lusyncd is not running!\n";
  }
  return 0;
}

void OnSignal(int signal_number) {
  switch (signal_number) {
    case SIGINT:
      LU_LOG(LOG, "User pressed 'Ctrl-C', stopping lusync normally ...");
      LuSyncApp::Instance().Stop();
      break;
    case SIGTERM:
      LU_LOG(LOG, "Killed!");
      std::_Exit(1);
    default:
      LU_LOG(FATAL, "ERROR: signal %d received!\n", signal_number);
      std::_Exit(1);
  }
}

int RunDaemon(const DaemonOptions& options) {
  if (options.standalone) {
    std::cout << "Running LuSync in standalone mode!" << std::endl;
  } else {
    EnterDaemonMode();
  }
  if (auto suffix = TestOverride(kGuardSuffixVariableForTest)) SetSingleInstanceNamePrefixForTest(*suffix);
  if (!CheckSingleInstance()) {
    std::cerr << "lusyncd is running!" << std::endl;
    return 2;
  }
  RequestHandler::Instance().Start(1);
  InitLog("LuSync", LogLevelFor(options));

  LU_LOG(LOG, "Initializing LuConfigManager ...");
  if (!ConfigManager::Instance().Init(DaemonConfigOptions())) {
    LU_LOG(FATAL, "ERROR: Cannot initialize LuConfigManager!");
    CloseLogFile();
    RequestHandler::Instance().Stop();
    UnlockSingleInstance();
    return -1;
  }
  WriteOverrides(options);

  LuSyncApp& app = LuSyncApp::Instance();
  if (app.Initialize()) app.Run();
  app.Shutdown();

  ConfigManager::Instance().Shutdown();
  LU_LOG(LOG, "LuSync shutdown gracefully!\n\n");
  CloseLogFile();
  RequestHandler::Instance().Stop();
  return 0;
}

}  // namespace LURNA
