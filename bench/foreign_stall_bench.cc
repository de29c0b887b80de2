// The local command service while another local user tries to starve it:
// a child process running as uid 65534 holds `stalled` connections open
// (default 640, ten times the workers) that never finish a request head,
// opening a new one whenever one is closed, while this process asks the
// service for its status every 100 ms. Prints the owner's latencies and
// whether they meet the goal (median under 50 ms, none over 1 s).
//
// Needs root (to act as the other user).
//
//   foreign_stall_bench [seconds, default 30] [stalled connections, default 640]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <grp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "command_line.h"
#include "daemon/lu_service.h"
#include "daemon/service_delegate.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kRequest[] = "GET /lurna/lusync/getStatus HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
constexpr char kFirstLine[] = "GET /lurna/lusync/getStatus HTTP/1.1\r\n";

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

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// The child: system calls only. Keeps `slots` connections open until killed.
// `opened` (shared with the parent) counts the connections made.
[[noreturn]] void StallForever(const sockaddr_in& address, std::vector<pollfd>& slots, volatile uint64_t* opened) {
  if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) {
    ::_exit(2);
  }
  for (;;) {
    for (size_t i = 0; i < slots.size(); ++i) {
      if (slots[i].fd >= 0) continue;
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) continue;
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        continue;
      }
      if (i % 2 == 1) (void)!::send(fd, kFirstLine, sizeof kFirstLine - 1, MSG_NOSIGNAL);
      slots[i] = pollfd{fd, POLLIN, 0};
      *opened = *opened + 1;
    }
    if (::poll(slots.data(), slots.size(), 10) <= 0) continue;
    for (pollfd& slot : slots) {
      if (slot.fd < 0 || slot.revents == 0) continue;
      ::close(slot.fd);  // the server ended it: open another
      slot.fd = -1;
    }
  }
}

// One status request on a new connection; its latency, or a negative
// duration when no complete answer came within 5 s.
std::chrono::microseconds AskStatus(int port) {
  const auto start = Clock::now();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = Loopback(port);
  std::string answer;
  if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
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

}  // namespace

int main(int argc, char** argv) {
  if (auto status = lusync_bench::AnswerCommandLine(
          argc, argv,
          "usage: foreign_stall_bench [seconds, default 30] [stalled connections, default 640]\n"
          "The local command service's latency while uid 65534 holds stalled connections; needs root.\n")) {
    return *status;
  }
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  const int stalled = argc > 2 ? std::max(1, std::atoi(argv[2])) : 640;
  if (::geteuid() != 0) {
    std::fprintf(stderr, "foreign_stall_bench needs root, to act as another user\n");
    return 2;
  }
  StatusService delegate;
  LURNA::LuService service;
  (void)service.AddService("LuSync", &delegate);
  if (!service.Start("127.0.0.1", 0)) {
    std::fprintf(stderr, "cannot start the service\n");
    return 1;
  }
  const int port = service.ListeningPortForTest();

  std::vector<pollfd> slots(static_cast<size_t>(stalled), pollfd{-1, POLLIN, 0});
  const sockaddr_in address = Loopback(port);
  void* shared = ::mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) return 1;
  auto* opened = static_cast<volatile uint64_t*>(shared);
  const pid_t child = ::fork();
  if (child == 0) StallForever(address, slots, opened);
  std::this_thread::sleep_for(std::chrono::seconds(1));

  std::vector<std::chrono::microseconds> latencies;
  int failures = 0;
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  for (auto next = Clock::now(); next < end; next += std::chrono::milliseconds(100)) {
    std::this_thread::sleep_until(next);
    const auto latency = AskStatus(port);
    if (latency.count() < 0) {
      ++failures;
      latencies.push_back(-latency);
    } else {
      latencies.push_back(latency);
    }
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  const uint64_t foreign_connections = *opened;
  service.Stop();

  std::sort(latencies.begin(), latencies.end());
  const auto at = [&](double q) { return latencies[std::min(latencies.size() - 1, static_cast<size_t>(q * latencies.size()))]; };
  const bool met = failures == 0 && Ms(at(0.5)) < 50.0 && Ms(latencies.back()) < 1000.0;
  std::printf("%d stalled connections of uid 65534, re-opened when closed; getStatus every 100 ms for %d s\n", stalled,
              seconds);
  std::printf("the other user made %llu connections\n", static_cast<unsigned long long>(foreign_connections));
  std::printf("requests %zu, unanswered %d, median %.2f ms, p99 %.2f ms, max %.2f ms\n", latencies.size(), failures,
              Ms(at(0.5)), Ms(at(0.99)), Ms(latencies.back()));
  std::printf("goal (median < 50 ms, max < 1 s, every request answered): %s\n", met ? "met" : "NOT met");
  return met ? 0 : 1;
}
