/*
 * Decides, for each connection the system has just accepted, whether the caller gets it or it is
 * reset. AcceptFilter objects register an entry in a process-wide list under a mutex, and an
 * atomic count lets accepts skip all checks while the list is empty. FilteredAccept makes the
 * system call, finds the entry for the connection's local end, and asks its `admit` function with
 * no lock held. A refused connection goes to that entry's resetter and the caller sees an aborted
 * accept.
 */
#include "platform/accept_filter.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/connection_resetter.h"

// The interposer's entry points (accept_interposer.cc), absent from a
// program that does not link it.
extern "C" {
// A weak symbol that is not linked has a null address instead of failing the link; InForce tests
// for that.
int lusync_filtered_accept(int fd, sockaddr* address, socklen_t* length) __attribute__((weak));
int lusync_filtered_accept4(int fd, sockaddr* address, socklen_t* length, int flags) __attribute__((weak));
}

namespace LURNA::platform {

// Shared between the AcceptFilter, the list and any accept in progress, so it outlives the
// filter's destruction while a connection is still being judged. The const members can be read
// without the lock.
struct AcceptFilter::Entry {
  Entry(const TcpEndpoint& local_end, Admit admit_function) : local(local_end), admit(std::move(admit_function)) {}

  const TcpEndpoint local;
  const Admit admit;
  ConnectionResetter resetter;  // thread-safe
};

namespace {

std::mutex g_mutex;
std::vector<std::shared_ptr<AcceptFilter::Entry>> g_filters;  // guarded by g_mutex
// Mirrors g_filters.size() and is written under g_mutex, but read without it.
std::atomic<int> g_filter_count{0};

// Gives the numeric address and the port in host byte order; nothing for other families, such as
// Unix sockets.
std::optional<TcpEndpoint> EndpointOf(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    if (inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text) == nullptr) return std::nullopt;
    return TcpEndpoint{text, ntohs(v4.sin_port)};
  }
  if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    if (inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text) == nullptr) return std::nullopt;
    return TcpEndpoint{text, ntohs(v6.sin6_port)};
  }
  return std::nullopt;
}

std::shared_ptr<AcceptFilter::Entry> FilterFor(const TcpEndpoint& local) {
  std::lock_guard lock(g_mutex);
  for (const auto& entry : g_filters) {
    if (entry->local.port == local.port && (entry->local.address.empty() || entry->local.address == local.address)) {
      return entry;
    }
  }
  return nullptr;
}

// Whether the connection on `fd` may be handed to the caller; `refusing` is
// set to the filter that refuses it. `peer_address` is the address accept
// gave, when the caller asked for it (else null).
bool Admitted(int fd, const sockaddr* peer_address, socklen_t peer_length,
              std::shared_ptr<AcceptFilter::Entry>& refusing) {
  sockaddr_storage local_address{};
  socklen_t local_length = sizeof local_address;
  // Up to the point where a filter is found, any failure admits the connection, since nothing
  // shows that it belongs to one.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local_address), &local_length) != 0) return true;
  const std::optional<TcpEndpoint> local = EndpointOf(local_address);
  if (!local) return true;
  const std::shared_ptr<AcceptFilter::Entry> filter = FilterFor(*local);
  if (filter == nullptr) return true;
  // Set before the peer is looked up, because every refusal below needs it: FilteredAccept uses
  // `refusing` without a null test. From here on, failures refuse.
  refusing = filter;
  sockaddr_storage peer_storage{};
  if (peer_address != nullptr && peer_length > 0 && peer_length <= sizeof peer_storage) {
    std::memcpy(&peer_storage, peer_address, peer_length);
  } else {
    peer_length = sizeof peer_storage;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer_storage), &peer_length) != 0) return false;
  }
  const std::optional<TcpEndpoint> peer = EndpointOf(peer_storage);
  if (!peer) return false;
  try {
    return filter->admit(*peer, *local);
  } catch (...) {
    return false;
  }
}

}  // namespace

AcceptFilter::AcceptFilter(const TcpEndpoint& local, Admit admit)
    : entry_(std::make_shared<Entry>(local, std::move(admit))) {
  std::lock_guard lock(g_mutex);
  g_filters.push_back(entry_);
  g_filter_count = static_cast<int>(g_filters.size());
}

AcceptFilter::~AcceptFilter() {
  std::lock_guard lock(g_mutex);
  // Removal goes by pointer identity, so another filter on the same endpoint stays registered.
  g_filters.erase(std::remove(g_filters.begin(), g_filters.end(), entry_), g_filters.end());
  g_filter_count = static_cast<int>(g_filters.size());
}

bool AcceptFilter::InForce(std::string& why) {
  const struct {
    const char* name;
    void* filter;
  } calls[] = {
      {"accept", reinterpret_cast<void*>(&lusync_filtered_accept)},
      {"accept4", reinterpret_cast<void*>(&lusync_filtered_accept4)},
  };
  for (const auto& call : calls) {
    if (call.filter == nullptr) {
      why = "the accept filter is not linked into this program";
      return false;
    }
    // What a library's call of the name binds to.
    if (::dlsym(RTLD_DEFAULT, call.name) != call.filter) {
      why = std::string("the process's ") + call.name + "() is not the accept filter's";
      return false;
    }
  }
  return true;
}

int SystemAccept(int fd, sockaddr* address, socklen_t* length, int flags) {
  // Goes straight to the kernel. Calling accept4() by name could land in the interposer, which
  // runs FilteredAccept, which calls this again.
  return static_cast<int>(::syscall(SYS_accept4, fd, address, length, flags));
}

int FilteredAccept(int fd, sockaddr* address, socklen_t* length, int flags) {
  const int saved_errno = errno;
  // Read before the call, because accept overwrites *length with the peer address's full size.
  // With room for 16 bytes and an IPv6 peer of 28, the address is cut off, so Admitted asks
  // getpeername instead.
  const socklen_t room = address != nullptr && length != nullptr ? *length : 0;
  const int connection = SystemAccept(fd, address, length, flags);
  if (connection < 0 || g_filter_count.load() == 0) return connection;
  // accept fills in the caller's address only as far as it fits.
  const bool has_peer = room > 0 && *length <= room && *length <= sizeof(sockaddr_storage);
  std::shared_ptr<AcceptFilter::Entry> refusing;
  if (Admitted(connection, has_peer ? address : nullptr, has_peer ? *length : 0, refusing)) {
    // The lookups and `admit` may have changed errno, which a successful accept should leave
    // alone.
    errno = saved_errno;
    return connection;
  }
  refusing->resetter.Reset(connection);
  // Set after the hand-over, since Reset may change errno itself.
  errno = ECONNABORTED;
  return -1;
}

// Closes `fd` even when the linger option cannot be set, so the caller must not use or close it
// again.
void ResetConnection(int fd) {
  // A zero linger time makes close send a reset and drop what arrived.
  const linger reset{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(fd);
}

}  // namespace LURNA::platform
