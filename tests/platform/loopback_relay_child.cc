// A loopback relay in a process of its own, for the relay's tests that
// starve a process of descriptors and measure its CPU time:
//
//   loopback_relay_child <port> <soft limit of open descriptors>
//
// Relays [::1]:<port> to 127.0.0.1:<port> for every peer and prints
// "listening <connections it relays at once>" (or "failed <why>", "no
// IPv6"). SIGUSR1 opens descriptors until none is left ("filled <n>"),
// SIGUSR2 closes them again ("freed"), SIGTERM stops it.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/loopback_relay.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: loopback_relay_child <port> <descriptor limit>\n");
    return 2;
  }
  // Blocked before the relay's threads start, so that only sigwait takes them.
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal_number : {SIGUSR1, SIGUSR2, SIGTERM}) sigaddset(&signals, signal_number);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = static_cast<rlim_t>(std::atol(argv[2]));
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    std::perror("setrlimit");
    return 2;
  }

  LURNA::platform::LoopbackRelay relay(
      std::atoi(argv[1]), [](const LURNA::platform::TcpEndpoint&, const LURNA::platform::TcpEndpoint&) { return true; },
      std::chrono::seconds(10));
  std::string error;
  switch (relay.Start(error)) {
    case LURNA::platform::LoopbackRelay::StartResult::kListening:
      std::printf("listening %zu\n", relay.MaxConnections());
      break;
    case LURNA::platform::LoopbackRelay::StartResult::kNoIpv6:
      std::printf("no IPv6\n");
      return 0;
    case LURNA::platform::LoopbackRelay::StartResult::kFailed:
      std::printf("failed %s\n", error.c_str());
      return 1;
  }
  std::fflush(stdout);

  std::vector<int> held;
  for (;;) {
    int signal_number = 0;
    if (sigwait(&signals, &signal_number) != 0 || signal_number == SIGTERM) break;
    if (signal_number == SIGUSR1) {
      for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held.push_back(fd);
      std::printf("filled %zu\n", held.size());
    } else {
      for (const int fd : held) close(fd);
      held.clear();
      std::printf("freed\n");
    }
    std::fflush(stdout);
  }
  relay.Stop();
  return 0;
}
