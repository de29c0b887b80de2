// What an idle daemon costs: CPU (percent of one core) and wakeups per second
// of a running lusyncd that has nothing to do, measured from /proc over a
// window, first logged out, then logged in to the fake cloud (heartbeats
// every 30 s). Wakeups are the context switches of all its threads.
//
//   idle_bench [seconds per window, default 60]

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "command_line.h"
#include "support/fake_cloud.h"
#include "support/test_daemon.h"

namespace {

namespace fs = std::filesystem;

struct Sample {
  double cpu_seconds = 0;
  long long switches = 0;
  std::chrono::steady_clock::time_point at;
};

// utime + stime of the process, and the context switches of its threads.
Sample Read(int pid) {
  Sample sample;
  sample.at = std::chrono::steady_clock::now();
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the command name, which may hold blanks: state is field 3,
  // utime 14 and stime 15.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long long utime = 0;
  long long stime = 0;
  for (int index = 3; fields >> field; ++index) {
    if (index == 14) utime = std::atoll(field.c_str());
    if (index == 15) {
      stime = std::atoll(field.c_str());
      break;
    }
  }
  sample.cpu_seconds = static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        sample.switches += std::atoll(line.substr(line.find(':') + 1).c_str());
      }
    }
  }
  return sample;
}

void Measure(const char* state, int pid, double seconds) {
  const Sample before = Read(pid);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const Sample after = Read(pid);
  const double elapsed = std::chrono::duration<double>(after.at - before.at).count();
  std::printf("| %s | %.0f s | %.3f%% | %.1f |\n", state, elapsed,
              100.0 * (after.cpu_seconds - before.cpu_seconds) / elapsed,
              static_cast<double>(after.switches - before.switches) / elapsed);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (auto status = lusync_bench::AnswerCommandLine(
          argc, argv,
          "usage: idle_bench [seconds per window, default 60]\n"
          "CPU and wakeups of an idle lusyncd, logged out and then logged in to the fake cloud.\n")) {
    return *status;
  }
  const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
  const char* kEmail = "idle@example.com";
  const char* kPassword = "secret";

  std::string error;
  auto cloud = LURNA::test::FakeCloud::Start({std::string(kEmail) + ":" + kPassword}, &error);
  if (!cloud) {
    std::fprintf(stderr, "fake cloud: %s\n", error.c_str());
    return 1;
  }
  LURNA::test::TestDaemon daemon;
  if (!daemon.Start({"-s", "--base-url", cloud->BaseUrl()}) || !daemon.WaitUntilRunning()) {
    std::fprintf(stderr, "the daemon did not start:\n%s\n", daemon.Log().c_str());
    return 1;
  }
  const int pid = daemon.process()->pid();
  // Start-up work settles first.
  std::this_thread::sleep_for(std::chrono::seconds(2));

  std::printf("| State | Window | CPU (one core) | Wakeups/s |\n|---|---|---|---|\n");
  Measure("logged out", pid, seconds);
  const std::string query = std::string("email=") + kEmail + "&password=" + kPassword;
  if (daemon.Command("login", query).IsNull()) {
    std::fprintf(stderr, "login failed\n");
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  Measure("logged in", pid, seconds);
  (void)daemon.Interrupt();
  return 0;
}
