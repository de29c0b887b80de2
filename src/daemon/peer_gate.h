#pragma once

#include <chrono>
#include <functional>

#include "daemon/refusal_log.h"
#include "platform/socket_owner.h"

namespace LURNA {

struct HttpRequestInfo;

// Which local users may use the local command service: only the user the
// daemon runs as. The peer of each loopback connection is the process that
// opened the client's socket; the kernel tells its user (the socket's two
// ends identify it). A peer whose socket cannot be found (it closed it, or
// it is not on this machine) is refused: the gate never guesses.
//
// Refusals are logged at WARN with the peer's user, at most once per user
// per kWarningInterval, with the number refused since the previous line,
// so that a flood of refused connections cannot fill the log.
//
// Thread-safe: AdmitsConnection runs on the web server's listener thread,
// Admits on its worker threads.
class PeerGate {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::seconds kWarningInterval{60};

  // Admits the processes of `own_uid`. `clock` times the warnings (the
  // steady clock when null).
  explicit PeerGate(unsigned own_uid, Clock clock = nullptr);
  PeerGate(const PeerGate&) = delete;
  PeerGate& operator=(const PeerGate&) = delete;

  // Whether the connection's peer belongs to the own user. `local` with an
  // empty address stands for any.
  [[nodiscard]] bool AdmitsConnection(const platform::TcpEndpoint& peer, const platform::TcpEndpoint& local);
  // The same for the request's connection.
  [[nodiscard]] bool Admits(const HttpRequestInfo& request);

 private:
  const unsigned own_uid_;
  RefusalLog refusals_;
};

}  // namespace LURNA
