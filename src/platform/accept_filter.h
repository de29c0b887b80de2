#pragma once

#include <sys/socket.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/socket_owner.h"

namespace LURNA::platform {

// Refuses TCP connections as they are accepted, before anything is read
// from them, on a listening socket that a library owns and accepts on by
// itself (the embedded web server has no hook between its accept and its
// first read). A program that asks for it links the accept interposer
// (the `lusync_accept_filter` object library), whose accept() and accept4()
// take the C library's place for the whole process and hand each
// connection whose local end is a registered filter's to that filter. A
// refused connection is never read: it is reset (on the filter's own
// thread, so that the accepting thread goes on at once), and the call
// fails with ECONNABORTED, as for a connection its peer gave up before it
// was taken; every other call behaves as the system's, errno included.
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

  // Whether the accept() and accept4() that every library of this process
  // calls are the interposer's. False, with the reason in `why`, when the
  // program does not link the interposer or another definition wins: a
  // filter registered then would filter nothing.
  [[nodiscard]] static bool InForce(std::string& why);

  struct Entry;

 private:
  std::shared_ptr<Entry> entry_;
};

// The system's accept4(), whichever accept this process uses: for a
// program's own accept loop, which checks its peers itself.
[[nodiscard]] int SystemAccept(int fd, sockaddr* address, socklen_t* length, int flags);

// What the interposer runs: the system's accept4(), then the registered
// filter of the connection's local end, if any. -1 with ECONNABORTED for a
// refused connection (handed to be reset); otherwise the system's result
// with errno as the system left it, or as the caller had it on success.
[[nodiscard]] int FilteredAccept(int fd, sockaddr* address, socklen_t* length, int flags);

// Resets a connection and closes `fd`: the peer sees the connection refused
// (ECONNRESET), and nothing it sent is read.
void ResetConnection(int fd);

}  // namespace LURNA::platform
