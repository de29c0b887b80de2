#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/json.h"
#include "platform/child_process.h"
#include "support/config_store.h"
#include "support/temp_dir.h"

namespace LURNA::test {

// A free loopback TCP port at the time of the call.
[[nodiscard]] int FreeLoopbackPort();

// Waits until a server could listen on 127.0.0.1:`port`. The daemon's fixed
// port lies in Linux's ephemeral range, so the local end of some other
// connection may hold it for up to a minute (TIME_WAIT).
[[nodiscard]] bool WaitUntilPortCanListen(int port, std::chrono::milliseconds timeout = std::chrono::seconds(75));

// lusyncd run as a user runs it, with an application-data folder, a
// settings store and a single-instance guard of its own, listening on a
// free port of its own (unless the test says otherwise), so that daemons of
// different tests run side by side.
class TestDaemon {
 public:
  using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

  TestDaemon();
  ~TestDaemon();  // kills a daemon still running
  TestDaemon(const TestDaemon&) = delete;
  TestDaemon& operator=(const TestDaemon&) = delete;

  // Settings the daemon finds in its configuration file at its next start.
  void SetSetting(const std::string& key, const std::string& value);
  // The value in the configuration file; "<missing>" when absent.
  [[nodiscard]] std::string Setting(const std::string& key) const;
  // Runs on the real guard name (for tests of the guard itself).
  void UseRealGuard() { own_guard_ = false; }
  // Runs as a second start of the same user as `first`: its application-data
  // folder, settings store, guard and port. REQUIRES: before Start.
  void ShareUserWith(const TestDaemon& first);
  // Where a start asks the guard's holder whether it runs (this daemon's
  // port unless set) and how long it waits for a silent one (default 15 s).
  void ProbeHolderOn(int port) { probe_port_ = port; }
  void WaitForSilentHolder(std::chrono::milliseconds wait) { guard_wait_ = wait; }
  // Starts in a session of its own, so that the program leads its process
  // group (as a command typed in an interactive shell does).
  void StartAsGroupLeader() { group_leader_ = true; }
  void AddEnv(const std::string& name, const std::optional<std::string>& value) { env_.emplace_back(name, value); }
  // Runs this program instead of the build's lusyncd (a benchmark compares
  // two builds). REQUIRES: before Start.
  void UseProgram(const std::string& path) { program_ = path; }

  // Starts lusyncd with `args` (e.g. {"-s", "--base-url", url}).
  [[nodiscard]] bool Start(const std::vector<std::string>& args);
  // Waits for the run loop ("LuSync is running ...").
  [[nodiscard]] bool WaitUntilRunning(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // SIGINT, then the exit status (nullopt when it did not end in time).
  std::optional<platform::ExitStatus> Interrupt(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  std::optional<platform::ExitStatus> Wait(std::chrono::milliseconds timeout);
  [[nodiscard]] platform::ChildProcess* process() { return process_.get(); }
  // The pid recorded in the guard by its holder; nullopt when nobody holds
  // it (or released it cleanly). A daemon-mode daemon is found this way.
  [[nodiscard]] std::optional<int> GuardHolder() const;
  // The guard's name ("LuSync" + suffix).
  [[nodiscard]] std::string GuardName() const;

  // GET /lurna/lusync/<command>?<query> on the daemon's port; the parsed
  // answer (null Json when there is none).
  [[nodiscard]] Json Command(const std::string& command, const std::string& query = "") const;
  // The same with a JSON object body.
  [[nodiscard]] Json PostCommand(const std::string& command, const JsonObject& body) const;

  // Logs in through the login command and waits until the account's
  // library.db is open; its path, "" when a step fails.
  [[nodiscard]] std::string LogInAndWaitForLibrary(const std::string& email, const std::string& password) const;

  [[nodiscard]] int port() const { return port_; }
  // Makes the daemon listen on `port` from its next start.
  void ListenOn(int port);
  // Where the test's commands go, whatever the daemon was told.
  void set_port(int port) { port_ = port; }
  [[nodiscard]] const TempDir& dir() const { return dir_; }
  [[nodiscard]] std::string LogPath() const;
  [[nodiscard]] std::string Log() const;
  [[nodiscard]] bool WaitForLog(const std::string& needle,
                                std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  [[nodiscard]] std::string SettingsPath() const;
  [[nodiscard]] const std::string& store_prefix() const { return store_prefix_; }
  [[nodiscard]] const std::string& appdata() const { return appdata_; }

 private:
  TempDir dir_;
  OwnConfigStore store_;
  std::string appdata_;       // dir_ unless shared
  std::string store_prefix_;  // store_'s unless shared
  int port_;
  bool own_guard_ = true;
  std::optional<int> probe_port_;
  std::optional<std::chrono::milliseconds> guard_wait_;
  bool group_leader_ = false;
  Env env_;
  std::string program_;  // empty: the build's lusyncd
  std::unique_ptr<platform::ChildProcess> process_;
};

}  // namespace LURNA::test
