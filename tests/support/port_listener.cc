/*
 * Names the process listening on a TCP port by joining two views in /proc: the socket tables give
 * the inodes of the listeners, and the descriptor links of each process show who holds one. The
 * first match is returned, and an empty string means that no listener was found.
 */
#include "support/port_listener.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

namespace LURNA::test {
namespace {

constexpr char kListenState[] = "0A";

// Socket inodes of the listeners on `port` in one /proc/net table.
void ListenerInodes(const std::string& table, int port, std::set<std::string>& inodes) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) {
      continue;
    }
    // For "0100007F:1F90" the part after the last colon is hexadecimal 1F90, port 8080.
    const size_t colon = local.rfind(':');
    if (state != kListenState || colon == std::string::npos) continue;
    if (std::stoi(local.substr(colon + 1), nullptr, 16) == port) inodes.insert(inode);
  }
}

// The arguments are separated by null bytes, which become spaces; the result is empty when the
// file cannot be read.
std::string CommandLine(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/cmdline");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && text.back() == '\0') text.pop_back();
  for (char& c : text) {
    if (c == '\0') c = ' ';
  }
  return text;
}

}  // namespace

std::string PortListener(int port) {
  std::set<std::string> inodes;
  ListenerInodes("/proc/net/tcp", port, inodes);
  ListenerInodes("/proc/net/tcp6", port, inodes);
  if (inodes.empty()) return "";
  std::error_code error;
  for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
    const std::string pid = process.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // With an error code, a descriptor folder that cannot be opened yields no entries instead of
    // throwing, and the search moves on.
    std::error_code fd_error;
    for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", fd_error)) {
      std::error_code link_error;
      const std::string target = std::filesystem::read_symlink(fd.path(), link_error);
      // "socket:[12345]" has 14 characters; skipping 8 and taking 14 - 9 = 5 leaves 12345.
      if (target.rfind("socket:[", 0) == 0 && inodes.count(target.substr(8, target.size() - 9))) {
        return "pid " + pid + ": " + CommandLine(pid);
      }
    }
  }
  // A listener exists, but no readable descriptor led to its owner.
  return "an unknown process";
}

}  // namespace LURNA::test
