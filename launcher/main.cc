#include <chrono>
#include <cstdio>
#include <string>

#include "foundation/app_folders.h"
#include "platform/child_process.h"

namespace {

using namespace std::chrono_literals;

// The folder of the launcher's own program file.
std::string GetModuleDirectory() { return LURNA::GetExecutableDirectory(); }

constexpr char kUsage[] = "Usage: LuSyncLauncher (no arguments): starts lusyncd from its own folder, detached\n";

// lusyncd's starting command returns once the start is settled: at most its
// wait for a silent earlier daemon (15 s) plus its own start.
constexpr auto kStartWait = 60s;
// The starting command's status when another daemon of the user runs.
constexpr int kAlreadyRunning = 2;

}  // namespace

// The daemon always starts with its defaults. Words given anyway are most
// likely a request for help or meant for lusyncd: starting a daemon that
// silently ignores them would surprise, so nothing starts.
int main(int argc, char** argv) {
  if (argc > 1) {
    const std::string word = argv[1];
    std::fputs(kUsage, word == "-h" || word == "--help" ? stdout : stderr);
    return 1;
  }
  const std::string path = GetModuleDirectory() + "/lusyncd";
  // lusyncd leaves the terminal by itself and its starting command says how
  // the start went: its status, and on standard error why it failed.
  LURNA::platform::ProcessOptions options;
  options.argv = {path};
  options.new_session = true;
  options.capture_output = true;
  options.stdout_file = "/dev/null";
  std::string error;
  auto starter = LURNA::platform::ChildProcess::Start(options, &error);
  if (!starter) {
    std::fprintf(stderr, "Cannot launch lusyncd! path: %s\n", path.c_str());
    return 1;
  }
  const auto status = starter->Wait(kStartWait);
  if (!status) {
    // Still starting: it goes on without us, and its log will say how.
    starter->Release();
    std::fprintf(stderr, "lusyncd (pid %d) has not finished starting after %lld s; its log says how it went\n",
                 starter->pid(), static_cast<long long>(kStartWait.count()));
    return 1;
  }
  if (status->exited && (status->code == 0 || status->code == kAlreadyRunning)) return 0;
  const std::string& reason = starter->ErrorOutput();
  if (!reason.empty()) {
    std::fputs(reason.c_str(), stderr);
    if (reason.back() != '\n') std::fputc('\n', stderr);
  }
  if (status->exited) {
    std::fprintf(stderr, "lusyncd did not start (exit status %d)\n", status->code);
  } else {
    std::fprintf(stderr, "lusyncd did not start (ended by signal %d)\n", status->signal);
  }
  return 1;
}
