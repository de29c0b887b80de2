// What the local service's peer check costs per request: the owner of the
// client's end of an open loopback connection, asked of the kernel through
// sock_diag (what the service uses) and through /proc/net/tcp (its fallback,
// which reads every socket of the machine).
//
//   peer_lookup_bench [--benchmark_filter=...] [--benchmark_repetitions=N]

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/socket_owner.h"

namespace {

// One accepted loopback connection, held for the whole program.
struct Connection {
  LURNA::platform::TcpEndpoint client;
  LURNA::platform::TcpEndpoint server;

  Connection() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    server = {"127.0.0.1", ntohs(address.sin_port)};
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    client = {"127.0.0.1", ntohs(address.sin_port)};
  }
};

const Connection& TheConnection() {
  static const Connection connection;
  return connection;
}

void BM_SockDiag(benchmark::State& state) {
  const Connection& c = TheConnection();
  for (auto _ : state) {
    auto lookup = LURNA::platform::TcpSocketOwnerBySockDiag(c.client, c.server);
    if (!lookup.uid) state.SkipWithError("not found");
    benchmark::DoNotOptimize(lookup);
  }
}
BENCHMARK(BM_SockDiag)->Unit(benchmark::kMicrosecond);

void BM_ProcNet(benchmark::State& state) {
  const Connection& c = TheConnection();
  for (auto _ : state) {
    auto lookup = LURNA::platform::TcpSocketOwnerInProcNet(c.client, c.server);
    if (!lookup.uid) state.SkipWithError("not found");
    benchmark::DoNotOptimize(lookup);
  }
}
BENCHMARK(BM_ProcNet)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
