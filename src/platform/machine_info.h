#pragma once

#include <array>
#include <string>
#include <vector>

namespace LURNA::platform {

// Raw facts about this machine, as the OS reports them. Thread-safe; none
// throws. The policy built on them (which adapter counts, how the texts are
// formed) lives in foundation/machine_identity.h.

// The 48 bytes of the processor's brand string (extended identification
// leaves 0x80000002 to 0x80000004, in order), zero where the processor gives
// nothing. False when the processor does not offer those leaves.
[[nodiscard]] bool ReadCpuBrandBytes(std::array<char, 48>& bytes);

struct NetworkInterface {
  unsigned index = 0;
  std::string name;
  bool loopback = false;
  std::vector<unsigned char> hardware_address;  // as long as the link reports
};

// Every interface that has a link-layer entry, in the kernel's list order.
// False when the list cannot be read.
[[nodiscard]] bool ListNetworkInterfaces(std::vector<NetworkInterface>& interfaces);

// The IPv4 addresses of the local interfaces as dotted decimal texts, in the
// kernel's order, without loopback addresses. Clears `addresses` first.
// False when the interface addresses cannot be read.
[[nodiscard]] bool ListLocalIpv4Addresses(std::vector<std::string>& addresses);

// The host name as the kernel holds it. False when it cannot be read.
[[nodiscard]] bool GetHostName(std::string& name);

// The system's own stable machine id (/etc/machine-id), trimmed. False when
// it cannot be read or is empty.
[[nodiscard]] bool ReadOsMachineId(std::string& id);

struct OsRelease {
  std::string system;   // "Linux"
  std::string release;  // kernel release
  std::string machine;  // "x86_64"
};
[[nodiscard]] bool GetOsRelease(OsRelease& release);

}  // namespace LURNA::platform
