// The local command service while another local user floods it: a child
// process running as uid 65534 keeps `connections` connections open to
// the service, opening a new one the moment one is reset, while this
// process asks the service for its status every 100 ms over the same
// address. Prints the owner's latencies and whether they meet the goal
// (median under 50 ms, none over 1 s, every request answered).
//
// "reopen" (the default) starts every connect without waiting (non-blocking)
// and starts it again as soon as its connection is reset; "stall" connects
// one at a time and sends half of the connections the first line of a
// request it never finishes. Without arguments it runs the goal's four
// floods: 640 and 2,000 re-opened connections on 127.0.0.1 and on [::1].
//
// Needs root (to act as the other user).
//
//   foreign_stall_bench [seconds [connections [reopen|stall [127.0.0.1|::1]]]]

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "command_line.h"
#include "daemon/lu_service.h"
#include "daemon/service_delegate.h"
#include "platform/system_limits.h"
#include "support/loopback_pair.h"
#include "support/other_user.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kRequest[] = "GET /lurna/lusync/getStatus HTTP/1.1\r\nHost: localhost\r\n\r\n";

class StatusService : public LURNA::ServiceDelegate {
 public:
  void RegisterCommands() override {
    RegisterCommand("getStatus", LURNA::MakeCommandCallback(this, &StatusService::GetStatus));
  }
  int GetStatus(const LURNA::ServiceRequest& /*request*/, LURNA::ServiceResponse& response) {
    response.SetStatus("success");
    return 0;
  }
};

struct Flood {
  int seconds = 30;
  int connections = 640;
  bool non_blocking = true;
  std::string address = "127.0.0.1";
};

// One status request on a new connection; its latency, or a negative
// duration when no complete answer came within 5 s.
std::chrono::microseconds AskStatus(const std::string& address_text, int port) {
  const auto start = Clock::now();
  sockaddr_storage address{};
  const socklen_t length = LURNA::test::SocketAddressOf(address_text, port, address);
  const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  std::string answer;
  if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
      ::send(fd, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof kRequest - 1)) {
    char buffer[4096];
    const auto deadline = start + std::chrono::seconds(5);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd entry{fd, POLLIN, 0};
      if (left <= 0 || ::poll(&entry, 1, static_cast<int>(left)) <= 0) break;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      answer.append(buffer, static_cast<size_t>(n));
    }
  }
  if (fd >= 0) ::close(fd);
  const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
  return answer.find("success") != std::string::npos ? elapsed : -elapsed;
}

double Ms(std::chrono::microseconds d) { return static_cast<double>(d.count()) / 1000.0; }

// Runs one flood against the service on `port`; whether the goal was met.
bool Measure(const Flood& flood, int port) {
  LURNA::test::OtherUsersFlood other(flood.address, port, flood.connections, flood.non_blocking);
  if (!other.started()) {
    std::fprintf(stderr, "cannot start the other user's process\n");
    return false;
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));

  std::vector<std::chrono::microseconds> latencies;
  int failures = 0;
  const auto end = Clock::now() + std::chrono::seconds(flood.seconds);
  for (auto next = Clock::now(); next < end; next += std::chrono::milliseconds(100)) {
    std::this_thread::sleep_until(next);
    const auto latency = AskStatus(flood.address, port);
    if (latency.count() < 0) ++failures;
    latencies.push_back(latency.count() < 0 ? -latency : latency);
  }
  const auto opened = other.Stop();

  std::sort(latencies.begin(), latencies.end());
  const auto at = [&](double q) {
    return latencies[std::min(latencies.size() - 1, static_cast<size_t>(q * static_cast<double>(latencies.size())))];
  };
  const size_t over_a_second = static_cast<size_t>(
      latencies.end() - std::upper_bound(latencies.begin(), latencies.end(), std::chrono::microseconds(1000000)));
  const bool met = opened && failures == 0 && Ms(at(0.5)) < 50.0 && Ms(latencies.back()) < 1000.0;
  std::printf("%d %s connections of uid 65534 on %s for %d s: %llu made (%.0f a second)\n", flood.connections,
              flood.non_blocking ? "non-blocking re-opened" : "stalled", flood.address.c_str(), flood.seconds,
              static_cast<unsigned long long>(opened.value_or(0)),
              static_cast<double>(opened.value_or(0)) / (flood.seconds + 1));
  std::printf("  owner's getStatus every 100 ms: %zu, unanswered %d, over 1 s %zu, median %.2f ms, p99 %.2f ms, "
              "max %.2f ms: goal %s\n",
              latencies.size(), failures, over_a_second, Ms(at(0.5)), Ms(at(0.99)), Ms(latencies.back()),
              met ? "met" : "NOT met");
  std::fflush(stdout);
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto status = lusync_bench::AnswerCommandLine(
          argc, argv,
          "usage: foreign_stall_bench [seconds [connections [reopen|stall [127.0.0.1|::1]]]]\n"
          "Floods the local command service with another user's connections (uid 65534) while\n"
          "this process asks for its status every 100 ms; prints the owner's latencies and\n"
          "whether the goal (median under 50 ms, none over 1 s) is met.\n"
          "Without arguments: 30 s each of 640 and 2,000 re-opened connections on 127.0.0.1\n"
          "and on ::1. Defaults: 30 s, 640 connections, reopen, 127.0.0.1. Needs root.\n")) {
    return *status;
  }
  if (!LURNA::test::CanActAsOtherUser()) {
    std::fprintf(stderr, "foreign_stall_bench needs root, to act as another user\n");
    return 2;
  }
  std::vector<Flood> floods;
  if (argc > 1) {
    Flood flood;
    flood.seconds = std::max(1, std::atoi(argv[1]));
    if (argc > 2) flood.connections = std::max(1, std::atoi(argv[2]));
    if (argc > 3) flood.non_blocking = std::string(argv[3]) != "stall";
    if (argc > 4) flood.address = argv[4];
    floods.push_back(flood);
  } else {
    for (const char* address : {"127.0.0.1", "::1"}) {
      for (const int connections : {640, 2000}) floods.push_back(Flood{30, connections, true, address});
    }
  }

  // As the daemon does at start.
  (void)LURNA::platform::RaiseDescriptorLimit();
  StatusService delegate;
  LURNA::LuService service;
  (void)service.AddService("LuSync", &delegate);
  if (!service.Start("127.0.0.1", 0)) {
    std::fprintf(stderr, "cannot start the service\n");
    return 1;
  }
  const int port = service.ListeningPortForTest();
  bool all_met = true;
  for (const Flood& flood : floods) all_met = Measure(flood, port) && all_met;
  service.Stop();
  return all_met ? 0 : 1;
}
