#include "daemon/peer_gate.h"

#include <algorithm>
#include <optional>

#include "daemon/http_connection.h"
#include "foundation/logger.h"
#include "platform/socket_owner.h"

namespace LURNA {

PeerGate::PeerGate(unsigned own_uid, Clock clock)
    : own_uid_(own_uid), clock_(clock ? std::move(clock) : Clock(&std::chrono::steady_clock::now)) {}

bool PeerGate::Admits(const HttpRequestInfo& request) {
  const std::optional<unsigned> owner = platform::TcpSocketOwner({request.remote_address, request.remote_port},
                                                                 {request.local_address, request.local_port});
  if (owner == own_uid_) return true;
  if (!owner) {
    if (ShouldWarn(kUnknownPeer)) {
      LU_LOG(WARN, "[LuService] Refused a request from %s:%d: no process of this machine holds its socket",
             request.remote_address.c_str(), request.remote_port);
    }
  } else if (ShouldWarn(*owner)) {
    LU_LOG(WARN, "[LuService] Refused requests of user %u: only user %u may use this service", *owner, own_uid_);
  }
  return false;
}

bool PeerGate::ShouldWarn(int64_t peer) {
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  auto it = last_warning_.find(peer);
  if (it != last_warning_.end()) {
    if (now - it->second < kWarningInterval) return false;
    it->second = now;
    return true;
  }
  if (last_warning_.size() >= kRememberedPeers) {
    last_warning_.erase(std::min_element(last_warning_.begin(), last_warning_.end(),
                                         [](const auto& a, const auto& b) { return a.second < b.second; }));
  }
  last_warning_.emplace(peer, now);
  return true;
}

}  // namespace LURNA
