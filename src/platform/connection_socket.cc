/*
 * Two ends of a connection become a descriptor in two steps: a kernel lookup gives the socket's
 * inode, with /proc/net asked only when sock_diag did not answer, and the links in /proc/self/fd
 * are then searched for that inode.
 */
#include "platform/connection_socket.h"

#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace LURNA::platform {

std::optional<int> FindConnectionSocket(const TcpEndpoint& local, const TcpEndpoint& peer) {
  SocketOwnerLookup socket = TcpSocketOwnerBySockDiag(local, peer);
  if (!socket.answered) socket = TcpSocketOwnerInProcNet(local, peer);
  if (!socket.uid || socket.inode == 0) return std::nullopt;
  // Inode 4711 gives "socket:[4711]", the text that readlink returns for such a descriptor.
  const std::string wanted = "socket:[" + std::to_string(socket.inode) + "]";
  DIR* folder = ::opendir("/proc/self/fd");
  if (folder == nullptr) return std::nullopt;
  std::optional<int> found;
  char target[64];
  while (const dirent* entry = ::readdir(folder)) {
    char* end = nullptr;
    const long number = std::strtol(entry->d_name, &end, 10);
    // Skips "." and "..", which are not descriptor numbers.
    if (end == entry->d_name || *end != '\0') continue;
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
    // readlink adds no terminating null, so the length is compared before the bytes.
    if (length <= 0 || static_cast<size_t>(length) != wanted.size() ||
        wanted.compare(0, wanted.size(), target, length) != 0) {
      continue;
    }
    found = static_cast<int>(number);
    break;
  }
  ::closedir(folder);
  return found;
}

void StopReceiving(int fd) { ::shutdown(fd, SHUT_RD); }

}  // namespace LURNA::platform
