#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace LURNA {

// How the cloud tells this machine apart from the user's others. All
// functions are thread-safe.
//
// The machine id is the MD5 (32 upper-case digits) of the processor brand
// text immediately followed by the hardware address text of the first
// network adapter, so it comes out the same at every start; changing either
// recipe changes the id of every existing machine.

// The short host name (up to the first dot), at most 15 characters.
[[nodiscard]] bool GetMachineName(std::string& out);
// GetMachineName, or "Unknown".
[[nodiscard]] std::string GetMachineNameOrUnknown();

// The processor's 48-byte brand string up to its first zero byte, blanks
// kept. False when the processor does not offer it.
[[nodiscard]] bool GetCpuBrand(std::string& out);

// Clears `list`, then appends the hardware address text of every network
// adapter (not loopback, hardware address not all zero) by interface index,
// so the first is the adapter the machine id uses. False, with `list`
// empty, when there is no such adapter or the list cannot be read.
[[nodiscard]] bool GetMacAddresses(std::vector<std::string>& list);

// The local IPv4 addresses without loopback, as dotted decimal texts.
[[nodiscard]] bool GetLocalIpAddresses(std::vector<std::string>& list);

// The machine id, computed once per process. When the processor brand or
// the adapter list is unavailable it logs an ERROR and falls back to the MD5
// of the system's machine id (/etc/machine-id); empty, with an ERROR line,
// only when that fails too, and then the next call tries again.
[[nodiscard]] std::string GetMachineId();
// The id as GetMachineId makes it when the processor brand and the adapter
// list are unavailable; not kept.
[[nodiscard]] std::string ComputeMachineIdWithoutHardwareForTest();
// Computes the id afresh (no fallback); the plain text when the digest
// fails. False when the brand or the adapter list is unavailable.
[[nodiscard]] bool GetMachineIdUncached(std::string& out);

// Writes a description of the running system ("Linux 6.1.0-18-amd64 x86_64")
// and sets `family`, which is 0 on this platform. False when the system
// cannot be queried.
bool GetOsVersionText(std::ostream& stream, int& family);
// 0, 2, 3 or 4 by the Windows version family; always 0 on this platform.
[[nodiscard]] int GetOsFamily();

// "%.2X-%.2X-%.2X-%.2X-%.2X-%.2X" of the first six bytes; missing bytes of a
// shorter address count as zero.
[[nodiscard]] std::string FormatHardwareAddress(const unsigned char* bytes, size_t length);

}  // namespace LURNA
