/*
 * Compares the user owning the peer's socket with the daemon's own, and passes each refusal
 * through the refusal log, which decides whether a line is written.
 */
#include "daemon/peer_gate.h"

#include <optional>
#include <string>

#include "daemon/http_connection.h"
#include "foundation/logger.h"

namespace LURNA {

PeerGate::PeerGate(unsigned own_uid, Clock clock) : own_uid_(own_uid), refusals_(std::move(clock)) {}

bool PeerGate::AdmitsConnection(const platform::TcpEndpoint& peer, const platform::TcpEndpoint& local) {
  const std::optional<unsigned> owner = platform::TcpSocketOwner(peer, local);
  // An empty optional equals no uid, so an unknown owner falls through to the refusal.
  if (owner == own_uid_) return true;
  if (!owner) {
    if (const uint64_t count = refusals_.Count("unknown")) {
      LU_LOG(WARN,
             "[LuService] Refused a connection from %s:%d: no process of this machine holds its socket "
             "(%llu refused since the last such line)",
             peer.address.c_str(), peer.port, static_cast<unsigned long long>(count));
    }
  } else if (const uint64_t count = refusals_.Count("user " + std::to_string(*owner))) {
    // Each user has its own key, such as "user 1001", so one user's flood doesn't silence the
    // first line about another.
    LU_LOG(WARN,
           "[LuService] Refused requests of user %u: only user %u may use this service "
           "(%llu refused since the last such line)",
           *owner, own_uid_, static_cast<unsigned long long>(count));
  }
  return false;
}

bool PeerGate::Admits(const HttpRequestInfo& request) {
  return AdmitsConnection({request.remote_address, request.remote_port}, {request.local_address, request.local_port});
}

}  // namespace LURNA
