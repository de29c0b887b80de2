#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace LURNA {

struct HttpRequestInfo;

// Which local users may use the local command service: only the user the
// daemon runs as. The peer of each loopback connection is the process that
// opened the client's socket; the kernel tells its user (the socket's two
// ends identify it). A peer whose socket cannot be found (it closed it, or
// it is not on this machine) is refused: the gate never guesses.
//
// Every refusal is logged at WARN with the peer's user, at most once per
// user per kWarningInterval, so that a flood of refused requests cannot
// fill the log.
//
// Thread-safe: Admits runs on the web server's worker threads.
class PeerGate {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::seconds kWarningInterval{60};

  // Admits the processes of `own_uid`. `clock` times the warnings (the
  // steady clock when null).
  explicit PeerGate(unsigned own_uid, Clock clock = nullptr);
  PeerGate(const PeerGate&) = delete;
  PeerGate& operator=(const PeerGate&) = delete;

  // Whether the request's peer belongs to the own user. Needs the request's
  // remote and local ends (an empty local address stands for any).
  [[nodiscard]] bool Admits(const HttpRequestInfo& request);

 private:
  // Whether a refusal of `peer` (a uid, or kUnknownPeer) is to be logged now.
  bool ShouldWarn(int64_t peer);

  static constexpr int64_t kUnknownPeer = -1;
  // Users seen beyond this many within the interval forget the oldest.
  static constexpr size_t kRememberedPeers = 64;

  const unsigned own_uid_;
  const Clock clock_;

  std::mutex mutex_;
  std::map<int64_t, std::chrono::steady_clock::time_point> last_warning_;  // guarded by mutex_
};

}  // namespace LURNA
