/*
 * Collects facts about the machine from cpuid, the interface list, uname, gethostname and
 * /etc/machine-id. Each function stands alone, fills an out parameter and reports failure through
 * its bool result. The two interface listings share ReadIfaddrs, whose owning pointer frees the
 * list on every return path, so they copy out what they keep.
 */
#include "platform/machine_info.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <memory>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace LURNA::platform {
namespace {

struct IfaddrsDeleter {
  void operator()(ifaddrs* list) const { ::freeifaddrs(list); }
};
using IfaddrsPtr = std::unique_ptr<ifaddrs, IfaddrsDeleter>;

bool ReadIfaddrs(IfaddrsPtr& list) {
  ifaddrs* raw = nullptr;
  if (::getifaddrs(&raw) != 0) return false;
  list.reset(raw);
  return true;
}

}  // namespace

bool ReadCpuBrandBytes(std::array<char, 48>& bytes) {
  bytes.fill(0);
#if defined(__x86_64__) || defined(__i386__)
  // Gives 0 when the processor has no such leaves, which also fails the check below and leaves the
  // bytes zero.
  unsigned highest = __get_cpuid_max(0x80000000u, nullptr);
  if (highest < 0x80000004u) return false;
  for (unsigned i = 0; i < 3; ++i) {
    unsigned regs[4] = {0, 0, 0, 0};
    __cpuid(0x80000002u + i, regs[0], regs[1], regs[2], regs[3]);
    // Each leaf yields 16 bytes in the order EAX, EBX, ECX, EDX; leaf 0x80000003 (i = 1) fills
    // bytes 16 to 31.
    std::memcpy(bytes.data() + 16 * i, regs, sizeof(regs));
  }
  return true;
#else
  return false;
#endif
}

bool ListNetworkInterfaces(std::vector<NetworkInterface>& interfaces) {
  interfaces.clear();
  IfaddrsPtr list;
  if (!ReadIfaddrs(list)) return false;
  for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
    // getifaddrs gives an entry per address, so without the family test an interface with several
    // addresses would be listed repeatedly; ifa_addr may be null.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
    NetworkInterface item;
    item.index = static_cast<unsigned>(link->sll_ifindex);
    item.name = entry->ifa_name != nullptr ? entry->ifa_name : "";
    item.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
    // The reported length may exceed the room in sll_addr, so the copy is capped there.
    size_t length = std::min<size_t>(link->sll_halen, sizeof(link->sll_addr));
    item.hardware_address.assign(link->sll_addr, link->sll_addr + length);
    interfaces.push_back(std::move(item));
  }
  return true;
}

bool ListLocalIpv4Addresses(std::vector<std::string>& addresses) {
  IfaddrsPtr list;
  if (!ReadIfaddrs(list)) return false;
  addresses.clear();
  for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    bool loopback_address = (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    // Both tests count: the flag drops a 10.x address set on the loopback interface, the octet a
    // 127.x address set elsewhere.
    if ((entry->ifa_flags & IFF_LOOPBACK) != 0 || loopback_address) continue;
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text)) != nullptr) addresses.emplace_back(text);
  }
  return true;
}

bool GetHostName(std::string& name) {
  char buffer[HOST_NAME_MAX + 1] = {};
  // The last byte stays zero, so a name cut off without a terminator still ends.
  if (::gethostname(buffer, sizeof(buffer) - 1) != 0) return false;
  name = buffer;
  return !name.empty();
}

bool ReadOsMachineId(std::string& id) {
  std::ifstream file("/etc/machine-id");
  std::string line;
  if (!file || !std::getline(file, line)) return false;
  size_t begin = line.find_first_not_of(" \t\r\n");
  size_t end = line.find_last_not_of(" \t\r\n");
  if (begin == std::string::npos) return false;
  // For " ab \r", begin is 1 and end is 2, so two characters, "ab", are kept.
  id = line.substr(begin, end - begin + 1);
  return true;
}

bool GetOsRelease(OsRelease& release) {
  struct utsname names {};
  if (::uname(&names) != 0) return false;
  release.system = names.sysname;
  release.release = names.release;
  release.machine = names.machine;
  return true;
}

}  // namespace LURNA::platform
