#pragma once

#include <chrono>
#include <list>
#include <memory>
#include <string>
#include <thread>

#include "platform/accept_filter.h"
#include "platform/connection_resetter.h"

namespace LURNA::platform {

// Holds the IPv6 loopback address of a port for a server that listens on
// 127.0.0.1 alone: listens on [::1]:port (IPv6 only) and relays each
// connection that `admit` accepts to 127.0.0.1:port, so that no other
// program can take [::1]:port, to which "localhost" also leads. A refused
// connection is reset before anything is read from it. Each direction is
// relayed as it comes, half-closes included; a connection ends when both
// directions have ended, when either side fails, or when it has waited
// `idle_bound` for its client with nothing moving (an answer the client
// does not read, or the client's end after the server's).
//
// It keeps off the process's last descriptors: it relays at most
// MaxConnections() at once (more are reset), a number set at Start well
// under the descriptors then free, and when none is free it stops
// accepting for kAcceptPause instead of trying again at once. It accepts
// at most kAcceptBatch connections between two passes over its transfers,
// so that a flood of connections cannot hold up the ones it relays.
//
// One thread does all the work, between Start and Stop. Start, Stop and
// the destructor are called from one controlling thread.
class LoopbackRelay {
 public:
  enum class StartResult {
    kListening,
    kNoIpv6,  // the machine has no IPv6 loopback address
    kFailed,  // e.g. another program holds the address
  };
  // At most this many connections are relayed at once, whatever the
  // descriptors would allow.
  static constexpr size_t kMaxConnections = 1024;
  static constexpr size_t kAcceptBatch = 64;
  static constexpr std::chrono::milliseconds kAcceptPause{100};

  // `admit` as for AcceptFilter; it runs on the relay's thread.
  LoopbackRelay(int port, AcceptFilter::Admit admit, std::chrono::milliseconds idle_bound);
  ~LoopbackRelay();  // Stop
  LoopbackRelay(const LoopbackRelay&) = delete;
  LoopbackRelay& operator=(const LoopbackRelay&) = delete;

  // Binds (with the largest accept queue the system allows) and starts
  // relaying. With kFailed, `error` says why, e.g. "cannot bind to
  // [::1]:47688: 98 (Address already in use)".
  [[nodiscard]] StartResult Start(std::string& error);
  // Closes the listening socket and every relayed connection; returns
  // after the thread has ended.
  void Stop();

  // How many connections it relays at once; 0 while stopped.
  [[nodiscard]] size_t MaxConnections() const { return max_connections_; }

 private:
  using Clock = std::chrono::steady_clock;
  struct Pair;

  void Run();
  // Accepts up to kAcceptBatch waiting connections.
  void AcceptBatch(Clock::time_point now);
  // False when the pair is finished and is to be closed.
  static bool Pump(Pair& pair, short client_events, short upstream_events, Clock::time_point now);

  const int port_;
  const AcceptFilter::Admit admit_;
  const std::chrono::milliseconds idle_bound_;
  size_t max_connections_ = 0;  // set by Start, read by thread_
  int listener_ = -1;           // owned; -1 while stopped
  int wake_fd_ = -1;            // owned eventfd that ends Run
  std::unique_ptr<ConnectionResetter> resetter_;  // refused connections; exists while running
  std::thread thread_;
  // Used by thread_ only.
  std::list<std::unique_ptr<Pair>> pairs_;
  Clock::time_point accept_paused_until_{};  // no descriptor was free
};

}  // namespace LURNA::platform
