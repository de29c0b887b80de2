#include "platform/connection_socket.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace LURNA::platform {
namespace {

// The address in one textual form: IPv4-mapped IPv6 addresses as dotted
// quads, IPv6 as inet_ntop writes it; "" when it does not parse.
std::string CanonicalAddress(const std::string& text) {
  in_addr v4{};
  char out[INET6_ADDRSTRLEN] = {};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return inet_ntop(AF_INET, &v4, out, sizeof out);
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return "";
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    std::memcpy(&v4, &v6.s6_addr[12], 4);
    return inet_ntop(AF_INET, &v4, out, sizeof out);
  }
  return inet_ntop(AF_INET6, &v6, out, sizeof out);
}

std::optional<TcpEndpoint> EndpointOf(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    return TcpEndpoint{CanonicalAddress(text), ntohs(v4.sin_port)};
  }
  if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    return TcpEndpoint{CanonicalAddress(text), ntohs(v6.sin6_port)};
  }
  return std::nullopt;
}

bool Matches(const std::optional<TcpEndpoint>& end, const TcpEndpoint& wanted) {
  return end && end->port == wanted.port && (wanted.address.empty() || end->address == wanted.address);
}

}  // namespace

std::optional<int> FindConnectionSocket(const TcpEndpoint& local, const TcpEndpoint& peer) {
  const TcpEndpoint wanted_local{local.address.empty() ? "" : CanonicalAddress(local.address), local.port};
  const TcpEndpoint wanted_peer{CanonicalAddress(peer.address), peer.port};
  if (wanted_peer.address.empty() || (!local.address.empty() && wanted_local.address.empty())) return std::nullopt;
  DIR* folder = ::opendir("/proc/self/fd");
  if (folder == nullptr) return std::nullopt;
  const int folder_fd = ::dirfd(folder);
  std::optional<int> found;
  while (const dirent* entry = ::readdir(folder)) {
    char* end = nullptr;
    const long number = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || number == folder_fd) continue;
    const int fd = static_cast<int>(number);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) continue;
    if (!Matches(EndpointOf(address), wanted_local)) continue;
    length = sizeof address;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) continue;
    if (!Matches(EndpointOf(address), wanted_peer)) continue;
    found = fd;
    break;
  }
  ::closedir(folder);
  return found;
}

void StopReceiving(int fd) { ::shutdown(fd, SHUT_RD); }

}  // namespace LURNA::platform
