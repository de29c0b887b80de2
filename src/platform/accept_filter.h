#pragma once

#include <functional>
#include <memory>

#include "platform/socket_owner.h"

namespace LURNA::platform {

// Refuses TCP connections as they are accepted, before anything is read
// from them, on a listening socket that a library owns and accepts on by
// itself (the embedded web server has no hook between its accept and its
// first read). This process's accept() is replaced by one that hands each
// connection whose local end is a registered filter's to that filter; a
// refused connection is reset and closed at once, and accept() fails with
// ECONNABORTED, as for a connection its peer gave up before it was taken.
//
// `admit` runs on the accepting thread (the library's listener thread), so
// a slow one delays every connection behind it; it may run concurrently
// with itself and must not throw (an exception refuses the connection).
// Thread-safe. While no filter is registered, accept() is the system's.
class AcceptFilter {
 public:
  using Admit = std::function<bool(const TcpEndpoint& peer, const TcpEndpoint& local)>;

  // Filters the connections accepted on `local` (a numeric address and a
  // port; an empty address for every address) until destroyed. `admit`
  // is told the connection's own local address.
  AcceptFilter(const TcpEndpoint& local, Admit admit);
  ~AcceptFilter();
  AcceptFilter(const AcceptFilter&) = delete;
  AcceptFilter& operator=(const AcceptFilter&) = delete;

  struct Entry;

 private:
  std::shared_ptr<Entry> entry_;
};

// Resets a connection and closes `fd`: the peer sees the connection refused
// (ECONNRESET), and nothing it sent is read.
void ResetConnection(int fd);

}  // namespace LURNA::platform
