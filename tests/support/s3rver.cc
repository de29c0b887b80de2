/*
 * Runs a real S3 server as a child process for tests. Starting it goes through fixed steps:
 * install the package once, find node, launch the server on a port the system picks, read that
 * port from its output, then wait until a connection succeeds. A failure at any step fills the
 * caller's error text and returns null, and the half-built object cleans up whatever was already
 * started.
 */
#include "support/s3rver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "support/daemon_runner.h"

namespace LURNA::test {
namespace {

// Only a bound for a peer that never starts: on a starved machine (two
// cores, busy loops, a run's first tests all starting peers at once) an
// interpreter's start has taken over 20 s.
constexpr auto kStartTimeout = std::chrono::seconds(60);
// The start of the line that announces the port; Start searches the output for it, so it must
// match the server's wording exactly.
const std::string kListening = "S3rver listening on ";

std::string PeerFolder() { return std::string(LUSYNC_SOURCE_DIR) + "/tests/s3"; }

// posix_spawn wants a path, so look the program up the way a shell would.
std::string FindInPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + program;
    // An empty PATH entry, which a shell would take as the current folder, is skipped. For the
    // last entry `end` is the text's size, so `start` then moves past it and ends the loop.
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

// Only tests that a connection is accepted; no request is sent.
bool Answers(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return connected;
}

}  // namespace

std::string EnsureS3rverInstalled() {
  static std::once_flag once;
  static std::string error;
  // The outcome is kept for the whole process: after a failed install, later callers get the same
  // error without another try.
  std::call_once(once, [] {
    RunResult result = RunProgram("/bin/bash", {PeerFolder() + "/install.sh"}, {}, std::chrono::minutes(5));
    if (!result.status.exited || result.status.code != 0) {
      error = "tests/s3/install.sh failed: " + result.out + result.err;
    }
  });
  return error;
}

std::unique_ptr<S3rver> S3rver::Start(const Options& options, std::string* error) {
  if (std::string install_error = EnsureS3rverInstalled(); !install_error.empty()) {
    *error = install_error;
    return nullptr;
  }
  const std::string node = FindInPath("node");
  if (node.empty()) {
    *error = "node is not on PATH (scripts/setup installs it)";
    return nullptr;
  }
  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<S3rver> server(new S3rver());
  platform::ProcessOptions process;
  process.argv = {node,          PeerFolder() + "/node_modules/s3rver/bin/s3rver.js",
                  "--directory", server->data_.path(),
                  "--address",   "127.0.0.1",
                  "--port",      "0",
                  "--silent",    "--service-endpoint",
                  "localhost"};
  if (options.allow_mismatched_signatures) process.argv.push_back("--allow-mismatched-signatures");
  for (const std::string& bucket : options.buckets) {
    process.argv.push_back("--configure-bucket");
    process.argv.push_back(bucket);
  }
  server->process_ = platform::ChildProcess::Start(process, error);
  if (!server->process_) return nullptr;

  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  size_t at = std::string::npos;
  // Waits for the line break too, since output may arrive in parts and a port read too early could
  // lack digits. The 50 ms wait paces the loop and also ends it early when the server exits.
  while ((at = server->process_->Output().find(kListening)) == std::string::npos ||
         server->process_->Output().find('\n', at) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline || server->process_->Wait(std::chrono::milliseconds(50))) {
      *error = "s3rver did not start: " + server->process_->Output() + server->process_->ErrorOutput();
      return nullptr;
    }
  }
  // "S3rver listening on 127.0.0.1:<port>"
  const std::string line = server->process_->Output().substr(at, server->process_->Output().find('\n', at) - at);
  server->port_ = std::atoi(line.substr(line.rfind(':') + 1).c_str());
  if (server->port_ <= 0 || !WaitFor([&] { return Answers(server->port_); }, std::chrono::seconds(10))) {
    *error = "s3rver does not answer: " + line;
    return nullptr;
  }
  return server;
}

// Members are destroyed after this body in reverse order, so the process object goes before the
// folder the server writes to.
S3rver::~S3rver() {
  if (process_) {
    process_->SendSignal(SIGTERM);
    // A server that ignores the request is killed by the process object.
    (void)process_->Wait(std::chrono::seconds(5));
  }
}

}  // namespace LURNA::test
