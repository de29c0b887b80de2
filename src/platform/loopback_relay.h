#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <string>
#include <thread>

#include "platform/accept_filter.h"

namespace LURNA::platform {

// Holds the IPv6 loopback address of a port for a server that listens on
// 127.0.0.1 alone: listens on [::1]:port (IPv6 only) and relays each
// connection that `admit` accepts to 127.0.0.1:port, so that no other
// program can take [::1]:port, to which "localhost" also leads. A refused
// connection is reset before anything is read from it. Each direction is
// relayed as it comes, half-closes included; a connection ends when both
// directions have ended or either side fails.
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
  // At most this many connections are relayed at once; more are reset.
  static constexpr size_t kMaxConnections = 1024;

  // `admit` as for AcceptFilter; it runs on the relay's thread.
  LoopbackRelay(int port, AcceptFilter::Admit admit);
  ~LoopbackRelay();  // Stop
  LoopbackRelay(const LoopbackRelay&) = delete;
  LoopbackRelay& operator=(const LoopbackRelay&) = delete;

  // Binds and starts relaying. With kFailed, `error` says why, e.g.
  // "cannot bind to [::1]:47688: 98 (Address already in use)".
  [[nodiscard]] StartResult Start(std::string& error);
  // Closes the listening socket and every relayed connection; returns
  // after the thread has ended.
  void Stop();

 private:
  struct Pair;

  void Run();
  void AcceptAll();
  // False when the pair is finished and is to be closed.
  static bool Pump(Pair& pair, short client_events, short upstream_events);

  const int port_;
  const AcceptFilter::Admit admit_;
  int listener_ = -1;  // owned; -1 while stopped
  int wake_fd_ = -1;   // owned eventfd that ends Run
  std::thread thread_;
  std::list<std::unique_ptr<Pair>> pairs_;  // used by thread_ only
};

}  // namespace LURNA::platform
