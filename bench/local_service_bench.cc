// The local command service against bare civetweb: requests per second and
// the 99th-percentile latency of a trivial command over loopback, with 1, 5
// and 50 concurrent clients. Both servers run as many worker threads as the
// service and answer the same bytes; the bare one writes them without access
// checks, parsing, routing or JSON. Every request opens a new connection, as every caller of
// the service does, and ends when the server closes it.
//
// The runs alternate between the two servers in ABBA order and the medians
// are compared, so that neither server gains from its place in the order.
//
// Then the service alone with 0, 5, 20 and 50 stalled clients (connections
// that send part of a request head and hold on): the latency of legitimate
// requests from one client beside them.
//
//   local_service_bench [seconds per run, default 1] [repetitions, default 8]

#include <arpa/inet.h>
#include <civetweb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "command_line.h"
#include "daemon/lu_service.h"
#include "daemon/service_delegate.h"
#include "repetitions.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kRequest[] = "GET /lurna/bench/ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
constexpr char kAnswer[] =
    "HTTP/1.1 200 OK\r\nCache: no-cache\r\nContent-Type: text/javascript\r\n\r\n{ \"status\": \"success\" }";

class BenchService : public LURNA::ServiceDelegate {
 public:
  void RegisterCommands() override { RegisterCommand("ping", LURNA::MakeCommandCallback(this, &BenchService::Ping)); }
  int Ping(const LURNA::ServiceRequest& /*request*/, LURNA::ServiceResponse& response) {
    response.SetStatus("success");
    return 0;
  }
};

// civetweb with one callback that writes the answer for every request.
class BareServer {
 public:
  BareServer() {
    mg_init_library(0);
    const std::string threads = std::to_string(LURNA::LuService::kWorkerThreads);
    const char* options[] = {"listening_ports", "127.0.0.1:0", "num_threads", threads.c_str(), nullptr};
    mg_callbacks callbacks{};
    callbacks.begin_request = [](mg_connection* connection) {
      mg_write(connection, kAnswer, sizeof kAnswer - 1);
      return 200;
    };
    context_ = mg_start(&callbacks, nullptr, options);
  }
  ~BareServer() {
    if (context_ != nullptr) mg_stop(context_);
  }
  BareServer(const BareServer&) = delete;
  BareServer& operator=(const BareServer&) = delete;

  [[nodiscard]] int port() const {
    mg_server_port ports[1] = {};
    return context_ != nullptr && mg_get_server_ports(context_, 1, ports) > 0 ? ports[0].port : 0;
  }

 private:
  mg_context* context_ = nullptr;
};

// One request on a new connection; the answer, "" on failure.
std::string Exchange(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof kRequest - 1)) {
    char buffer[1024];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return answer;
}

struct Result {
  double requests_per_second = 0;
  double p99_us = 0;
  long failures = 0;
};

Result Run(int port, int clients, double seconds) {
  std::atomic<bool> stop{false};
  std::atomic<long> failures{0};
  std::vector<std::vector<double>> latencies(static_cast<size_t>(clients));
  std::vector<std::thread> threads;
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      auto& mine = latencies[static_cast<size_t>(i)];
      while (!stop.load(std::memory_order_relaxed)) {
        const Clock::time_point begin = Clock::now();
        const bool ok = Exchange(port) == kAnswer;
        const Clock::time_point end = Clock::now();
        if (ok) {
          mine.push_back(std::chrono::duration<double, std::micro>(end - begin).count());
        } else {
          ++failures;
        }
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& thread : threads) thread.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

  std::vector<double> all;
  for (const auto& mine : latencies) all.insert(all.end(), mine.begin(), mine.end());
  Result result;
  result.failures = failures.load();
  if (all.empty()) return result;
  const size_t p99 = std::min(all.size() - 1, all.size() * 99 / 100);
  std::nth_element(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(p99), all.end());
  result.p99_us = all[p99];
  result.requests_per_second = static_cast<double>(all.size()) / elapsed;
  return result;
}

// The medians of the runs' rates and p99 latencies, each taken alone.
Result MedianResult(const std::vector<Result>& runs) {
  std::vector<double> rates;
  std::vector<double> p99s;
  for (const Result& run : runs) {
    rates.push_back(run.requests_per_second);
    p99s.push_back(run.p99_us);
  }
  Result median;
  median.requests_per_second = lusync_bench::Median(rates);
  median.p99_us = lusync_bench::Median(p99s);
  return median;
}

// Connections that send an unfinished request head and hold on.
class StalledClients {
 public:
  StalledClients(int port, int count) {
    static constexpr char kUnfinished[] = "GET /lurna/bench/ping HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (int i = 0; i < count; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) continue;
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<uint16_t>(port));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        (void)::send(fd, kUnfinished, sizeof kUnfinished - 1, MSG_NOSIGNAL);
      }
      fds_.push_back(fd);
    }
  }
  ~StalledClients() {
    for (int fd : fds_) ::close(fd);
  }
  StalledClients(const StalledClients&) = delete;
  StalledClients& operator=(const StalledClients&) = delete;

 private:
  std::vector<int> fds_;
};

}  // namespace

int main(int argc, char** argv) {
  if (auto status = lusync_bench::AnswerCommandLine(
          argc, argv,
          "usage: local_service_bench [seconds per run, default 1] [repetitions, default 8]\n"
          "The local command service against bare civetweb over loopback, then beside stalled clients.\n")) {
    return *status;
  }
  const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
  const int repetitions = argc > 2 ? std::atoi(argv[2]) : 8;

  BenchService bench_service;
  LURNA::LuService service;
  service.AddService("bench", &bench_service);
  if (!service.Start("127.0.0.1", 0)) return 1;
  BareServer bare;
  const int ours = service.ListeningPortForTest();
  if (bare.port() == 0 || Exchange(ours) != kAnswer || Exchange(bare.port()) != kAnswer) {
    std::fprintf(stderr, "the two servers do not answer the same bytes\n");
    return 1;
  }

  std::printf("%d runs of %.1f s each per server, in ABBA order; medians count\n\n", repetitions, seconds);
  std::printf("| Clients | Service req/s | civetweb req/s | Ratio | Service p99 | civetweb p99 |\n");
  std::printf("|---|---|---|---|---|---|\n");
  for (int clients : {1, 5, 50}) {
    std::vector<Result> ours_runs;
    std::vector<Result> bare_runs;
    long failures = 0;
    for (int i = 0; i < repetitions; ++i) {
      // ABBA: each server goes first as often as second, so that neither
      // always meets the other's leftovers (connections in TIME_WAIT, a
      // warmer cache, a busier moment).
      const bool bare_first = i % 4 == 0 || i % 4 == 3;
      if (bare_first) bare_runs.push_back(Run(bare.port(), clients, seconds));
      ours_runs.push_back(Run(ours, clients, seconds));
      if (!bare_first) bare_runs.push_back(Run(bare.port(), clients, seconds));
      failures += bare_runs.back().failures + ours_runs.back().failures;
    }
    const Result o = MedianResult(ours_runs);
    const Result b = MedianResult(bare_runs);
    std::printf("| %d | %.0f | %.0f | %.2f | %.0f us | %.0f us |%s\n", clients, o.requests_per_second,
                b.requests_per_second, o.requests_per_second / b.requests_per_second, o.p99_us, b.p99_us,
                failures > 0 ? " (failed requests!)" : "");
    std::fflush(stdout);
  }

  std::printf("\nLegitimate requests (1 client) beside stalled clients, best of %d runs\n\n", repetitions);
  std::printf("| Stalled clients | req/s | p99 |\n|---|---|---|\n");
  for (int stalled : {0, 5, 20, 50}) {
    Result best;
    long failures = 0;
    for (int i = 0; i < repetitions; ++i) {
      StalledClients pool(ours, stalled);
      // Lets the server take the stalled connections in first.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const Result r = Run(ours, 1, seconds);
      failures += r.failures;
      if (r.requests_per_second > best.requests_per_second) best = r;
    }
    std::printf("| %d | %.0f | %.0f us |%s\n", stalled, best.requests_per_second, best.p99_us,
                failures > 0 || best.requests_per_second == 0 ? " (failed requests!)" : "");
    std::fflush(stdout);
  }
  service.Stop();
  return 0;
}
