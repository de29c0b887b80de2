// What the local service's peer check costs per request: the owner of the
// client's end of an open loopback connection, asked of the kernel through
// sock_diag (what the service uses) and through /proc/net/tcp (its fallback,
// which reads every socket of the machine).
//
//   peer_lookup_bench [--benchmark_filter=...] [--benchmark_repetitions=N]

#include <benchmark/benchmark.h>

#include "platform/socket_owner.h"
#include "support/loopback_pair.h"

namespace {

// One accepted loopback connection, held for the whole program.
struct Connection {
  LURNA::test::LoopbackPair pair;
  LURNA::platform::TcpEndpoint client{"127.0.0.1", pair.client_port()};
  LURNA::platform::TcpEndpoint server{"127.0.0.1", pair.server_port()};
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
