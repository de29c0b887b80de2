// What a request body costs the local command service: a POST with a JSON
// body of 64 bytes or 64 KiB on a new connection, the body sent with the
// head or in 16 pieces, until the answer has been read. The CPU column is
// the whole process's CPU time per request (this client and the service's
// worker), so the difference between body sizes is what reading the body
// costs.
//
//   body_read_bench [--benchmark_filter=...] [--benchmark_repetitions=N]

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "daemon/lu_service.h"
#include "daemon/service_delegate.h"

namespace {

class BenchService : public LURNA::ServiceDelegate {
 public:
  void RegisterCommands() override { RegisterCommand("store", LURNA::MakeCommandCallback(this, &BenchService::Store)); }
  int Store(const LURNA::ServiceRequest& request, LURNA::ServiceResponse& response) {
    response.SetStatus(request.params.HasKey("s") ? "success" : "error");
    return 0;
  }
};

// The service, started once for the whole program.
int ServicePort() {
  static BenchService delegate;
  static LURNA::LuService service;
  static const int port = [] {
    service.AddService("bench", &delegate);
    return service.Start("127.0.0.1", 0) ? service.ListeningPortForTest() : 0;
  }();
  return port;
}

std::string Request(size_t body_size) {
  const std::string body = R"({"s": ")" + std::string(body_size - 9, 'b') + R"("})";
  return "POST /lurna/bench/store HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// Sends the request (the head and the body in `pieces` parts); the answer.
std::string Exchange(int port, const std::string& request, size_t head_size, int pieces) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const size_t body = request.size() - head_size;
    const size_t piece = pieces > 1 ? (body + static_cast<size_t>(pieces) - 1) / static_cast<size_t>(pieces) : body;
    size_t at = 0;
    if (pieces > 1) {
      (void)!::send(fd, request.data(), head_size, MSG_NOSIGNAL);
      at = head_size;
    }
    while (at < request.size()) {
      const size_t n = pieces > 1 ? std::min(piece, request.size() - at) : request.size();
      const ssize_t sent = ::send(fd, request.data() + at, n, MSG_NOSIGNAL);
      if (sent <= 0) break;
      at += static_cast<size_t>(sent);
    }
    char buffer[1024];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return answer;
}

void BM_PostBody(benchmark::State& state) {
  const int port = ServicePort();
  const std::string request = Request(static_cast<size_t>(state.range(0)));
  const size_t head_size = request.find("\r\n\r\n") + 4;
  const int pieces = static_cast<int>(state.range(1));
  for (auto _ : state) {
    const std::string answer = Exchange(port, request, head_size, pieces);
    if (answer.find(R"("status": "success")") == std::string::npos) {
      state.SkipWithError("no answer");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_PostBody)
    ->ArgNames({"body", "pieces"})
    ->Args({64, 1})
    ->Args({65536, 1})
    ->Args({65536, 16})
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
