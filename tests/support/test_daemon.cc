/*
 * Runs lusyncd as a child process and drives it from outside. Settings go into its configuration
 * file, launch choices collect in fields until Start turns them into arguments and environment,
 * and commands travel over loopback HTTP. Progress is read back from the daemon's log file and
 * from the pid recorded in the guard. The data folder, store prefix, guard and port together
 * decide which user a daemon belongs to, so two objects sharing them act as two starts of one
 * user.
 */
#include "support/test_daemon.h"

#include <arpa/inet.h>
#include <sys/mman.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "LuNetwork/http_client.h"
#include "platform/instance_lock.h"
#include "platform/process_info.h"
#include "platform/shared_memory.h"
#include "support/daemon_runner.h"

namespace LURNA::test {

// Binding with port 0 lets the kernel choose a free port, which getsockname then reads back. The
// socket is closed before the return, so the port is not reserved and another program may take it.
// 0 means that a step failed.
int FreeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

bool WaitUntilPortCanListen(int port, std::chrono::milliseconds timeout) {
  return WaitFor(
      [port] {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        const int reuse = 1;  // as the server sets it
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // With SO_REUSEADDR, Linux can let a bind succeed while another socket is bound to the
        // same port, so the probe also has to listen before the port counts as usable.
        bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 1) == 0;
        ::close(fd);
        return ok;
      },
      timeout);
}

namespace {

// Whether `pid` is a lusyncd of ours, so that a stale record never makes a
// test kill another program.
bool IsLusyncd(int pid) {
  // The arguments in this file are separated by NUL bytes, so reading up to the first one yields
  // the program's path. For a process that is gone the file does not open, argv0 stays empty and
  // the length test answers false.
  std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
  std::string argv0;
  std::getline(cmdline, argv0, '\0');
  return argv0.size() >= 7 && argv0.compare(argv0.size() - 7, 7, "lusyncd") == 0;
}

}  // namespace

// The folder and the store are declared before the strings taken from them, and must stay so,
// because members are initialised in declaration order. Writing the port to the settings makes the
// daemon listen where Command will look for it.
TestDaemon::TestDaemon() : appdata_(dir_.path()), store_prefix_(store_.prefix()), port_(FreeLoopbackPort()) {
  SetSetting("com.lurna.lusync.listening-port", std::to_string(port_));
}

TestDaemon::~TestDaemon() {
  process_.reset();  // a daemon still running is killed first
  // So is one that left the console.
  if (auto pid = GuardHolder(); pid && IsLusyncd(*pid) && platform::IsProcessAlive(*pid)) {
    ::kill(*pid, SIGKILL);
    // SIGKILL takes effect asynchronously, and the data folder is removed as soon as this
    // destructor body ends, so the process should be gone by then.
    WaitFor([&] { return !platform::IsProcessAlive(*pid); }, std::chrono::seconds(10));
  }
  // The guard of the test's own goes with it.
  if (own_guard_) ::shm_unlink(platform::InstanceLock::SystemName(GuardName()).c_str());
}

// The object keeps its own folder unused. From here on appdata_ differs from dir_.path(), and that
// difference is how Start and WaitUntilRunning recognise a shared user. The folder in use still
// belongs to `first`, which must therefore outlive this object's daemon.
void TestDaemon::ShareUserWith(const TestDaemon& first) {
  appdata_ = first.appdata_;
  store_prefix_ = first.store_prefix_;
  own_guard_ = first.own_guard_;
  port_ = first.port_;
}

std::string TestDaemon::GuardName() const { return own_guard_ ? "LuSync" + store_prefix_ : "LuSync"; }

std::optional<int> TestDaemon::GuardHolder() const { return platform::InstanceLock::RecordedHolder(GuardName()); }

void TestDaemon::ListenOn(int port) {
  port_ = port;
  SetSetting("com.lurna.lusync.listening-port", std::to_string(port));
}

std::string TestDaemon::SettingsPath() const { return appdata_ + "/LURNA/Common/conf/LURNA_GLOBAL_CONFIG.conf"; }

// Rewrites the whole file around one changed key, so settings written earlier survive. A file that
// cannot be loaded, or one without a Settings object, counts as empty.
void TestDaemon::SetSetting(const std::string& key, const std::string& value) {
  Json file;
  JsonObject root;
  if (file.LoadFromFile(SettingsPath())) root = JsonObject(file);
  JsonObject settings;
  if (!root.GetObject("Settings", settings)) settings = JsonObject();
  settings.SetString(key, value);
  root.Set("Settings", settings);
  std::filesystem::create_directories(std::filesystem::path(SettingsPath()).parent_path());
  if (!Json(root).SaveToFile(SettingsPath())) ADD_FAILURE() << "cannot write " << SettingsPath();
}

std::string TestDaemon::Setting(const std::string& key) const {
  Json file;
  JsonObject settings;
  if (!file.LoadFromFile(SettingsPath()) || !JsonObject(file).GetObject("Settings", settings) ||
      !settings.HasKey(key)) {
    return "<missing>";
  }
  std::string value;
  settings.GetString(key, value);
  return value;
}

bool TestDaemon::Start(const std::vector<std::string>& args) {
  // A log left by an earlier run must not be taken for this run's; a daemon
  // of the same user may still be writing the shared one.
  std::error_code ignored;
  if (appdata_ == dir_.path()) std::filesystem::remove(LogPath(), ignored);
  platform::ProcessOptions options;
  options.argv = {program_.empty() ? BinPath("lusyncd") : program_};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.env = {{"APPDATA", appdata_}, {"LUSYNC_TEST_STORE_PREFIX", store_prefix_}};
  if (own_guard_) {
    options.env.emplace_back("LUSYNC_TEST_GUARD_SUFFIX", store_prefix_);
    // Unless the test chose a probe port, the daemon's own port is used; after ShareUserWith that
    // is the first daemon's port, where the guard's holder listens.
    options.env.emplace_back("LUSYNC_TEST_GUARD_PROBE_PORT", std::to_string(probe_port_.value_or(port_)));
  } else if (probe_port_) {
    options.env.emplace_back("LUSYNC_TEST_GUARD_PROBE_PORT", std::to_string(*probe_port_));
  }
  if (guard_wait_) options.env.emplace_back("LUSYNC_TEST_GUARD_WAIT_MS", std::to_string(guard_wait_->count()));
  options.new_session = group_leader_;
  options.env.insert(options.env.end(), env_.begin(), env_.end());
  std::string error;
  process_ = platform::ChildProcess::Start(options, &error);
  // True says only that the process was launched. Whether it came up is for WaitUntilRunning to
  // find out.
  return process_ != nullptr;
}

bool TestDaemon::WaitUntilRunning(std::chrono::milliseconds timeout) {
  if (appdata_ != dir_.path() && process_) {
    // The shared log may still hold an earlier daemon's lines until this
    // one holds the guard and has started its own log and service.
    const int pid = process_->pid();
    auto answering = [&] {
      std::string status;
      return GuardHolder() == pid && JsonObject(Command("getStatus")).GetString("status", status) &&
             status == "success";
    };
    // The timeout applies to this wait and again to the log wait below, so a shared user's daemon
    // may take up to twice as long: 40 seconds with the default of 20.
    if (!WaitFor(answering, timeout)) return false;
  }
  return WaitForLog("LuSync is running ...", timeout);
}

std::optional<platform::ExitStatus> TestDaemon::Interrupt(std::chrono::milliseconds timeout) {
  if (!process_) return std::nullopt;
  process_->SendSignal(SIGINT);
  return process_->Wait(timeout);
}

std::optional<platform::ExitStatus> TestDaemon::Wait(std::chrono::milliseconds timeout) {
  if (!process_) return std::nullopt;
  return process_->Wait(timeout);
}

namespace {

// A failed request and a body that is not JSON both become a null Json, so callers cannot tell the
// two apart.
Json ParseAnswer(int rc, const std::string& body) {
  if (rc != HttpClient::kOk) return Json();
  try {
    return Json(body);
  } catch (const std::exception&) {
    return Json();
  }
}

}  // namespace

// The query is appended as given, so values with reserved characters must be URL-encoded by the
// caller.
Json TestDaemon::Command(const std::string& command, const std::string& query) const {
  HttpClient client;
  client.SetTotalTimeout(30000);
  std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/lurna/lusync/" + command;
  if (!query.empty()) url += "?" + query;
  std::string body;
  int rc = client.Get(url, body);
  return ParseAnswer(rc, body);
}

Json TestDaemon::PostCommand(const std::string& command, const JsonObject& request) const {
  HttpClient client;
  client.SetTotalTimeout(30000);
  std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/lurna/lusync/" + command;
  std::string body;
  int rc = client.Post(url, Json(request).ToJsonString(), body);
  return ParseAnswer(rc, body);
}

// The file name carries the current UTC day and is worked out on each call, so after midnight UTC
// this names another file than before.
std::string TestDaemon::LogPath() const {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char date[16];
  std::strftime(date, sizeof date, "%Y%m%d", &utc);
  return appdata_ + "/LURNA/LuSync/logs/LuSync_" + date + ".log";
}

std::string TestDaemon::Log() const { return ReadFile(LogPath()); }

// Each step needs the one before it: the login makes the account known, and its id names the
// folder, so id 42 gives LURNA/Users/42/library.db. The log line is what shows that this database
// was opened.
std::string TestDaemon::LogInAndWaitForLibrary(const std::string& email, const std::string& password) const {
  std::string status;
  JsonObject(Command("login", "email=" + email + "&password=" + password)).GetString("status", status);
  if (status != "success") return "";
  JsonObject data;
  int id = 0;
  if (!JsonObject(Command("getAccountInfo")).GetObject("data", data) || !data.GetInt("id", id)) return "";
  const std::string db = dir_.Join("LURNA/Users/" + std::to_string(id) + "/library.db");
  return WaitForLog("Database '" + db + "' is opened") ? db : "";
}

// Each look searches the whole log of the day, so a line written before the call also counts. To
// wait for a second occurrence, a test needs a text that differs from the first.
bool TestDaemon::WaitForLog(const std::string& needle, std::chrono::milliseconds timeout) const {
  return WaitFor([&] { return Log().find(needle) != std::string::npos; }, timeout);
}

}  // namespace LURNA::test
