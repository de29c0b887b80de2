/*
 * Derives a name, an id and descriptive texts for this machine from what the platform layer
 * reports. The machine id is the MD5 digest of the processor brand followed by the first usable
 * adapter address, or of the operating system's own id when those are unavailable. GetMachineId
 * keeps the first non-empty result for the life of the process, while GetMachineIdUncached reads
 * the hardware on each call and does not use the system id.
 */
#include "foundation/machine_identity.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>

#include "foundation/hash.h"
#include "foundation/logger.h"
#include "foundation/no_destructor.h"
#include "platform/machine_info.h"

namespace LURNA {
namespace {

constexpr size_t kMaxMachineNameLength = 15;

struct KeptMachineId {
  std::mutex mutex;
  std::string id;  // guarded by mutex; never cleared once set
};

KeptMachineId& GetKeptMachineId() {
  static NoDestructor<KeptMachineId> kept;
  return *kept;
}

// The text the machine id is the digest of; false when a part is unavailable.
bool MachineIdSource(std::string& text) {
  std::string brand;
  if (!GetCpuBrand(brand)) return false;
  std::vector<std::string> addresses;
  if (!GetMacAddresses(addresses)) return false;
  // The index is valid because GetMacAddresses returns false for an empty list. Changing the parts
  // or their order would change the id of existing machines.
  text = brand + addresses[0];
  return true;
}

std::string FallbackMachineId() {
  std::string system_id;
  if (!platform::ReadOsMachineId(system_id)) return {};
  return Md5Hex(system_id.data(), system_id.size());
}

// The hardware recipe, or else the fallback, both logged when they fail:
// an empty id must never be sent silently.
std::string ComputeMachineId(bool use_hardware) {
  std::string text;
  std::string id;
  // An empty digest is treated like missing hardware and leads to the fallback.
  if (use_hardware && MachineIdSource(text)) id = Md5Hex(text.data(), text.size());
  if (id.empty()) {
    LU_LOG(ERROR, "Machine id: processor brand or network adapter unavailable, using the system machine id");
    id = FallbackMachineId();
    if (id.empty()) LU_LOG(ERROR, "Machine id: the system machine id is unavailable too");
  }
  return id;
}

}  // namespace

bool GetMachineName(std::string& out) {
  std::string host;
  if (!platform::GetHostName(host)) return false;
  // "node7.example" becomes "node7"; without a dot, find returns npos and the whole name stays. A
  // name starting with a dot becomes empty and is refused below.
  host = host.substr(0, host.find('.'));
  if (host.empty()) return false;
  out = host.substr(0, kMaxMachineNameLength);
  return true;
}

std::string GetMachineNameOrUnknown() {
  std::string name;
  return GetMachineName(name) ? name : "Unknown";
}

bool GetCpuBrand(std::string& out) {
  std::array<char, 48> bytes{};
  if (!platform::ReadCpuBrandBytes(bytes)) return false;
  // Stops at the first zero byte or after all 48, so a brand that fills the array needs no
  // terminator.
  out.assign(bytes.data(), std::find(bytes.begin(), bytes.end(), '\0'));
  return true;
}

bool GetMacAddresses(std::vector<std::string>& list) {
  list.clear();
  std::vector<platform::NetworkInterface> interfaces;
  if (!platform::ListNetworkInterfaces(interfaces)) return false;
  // The machine id uses the first address, so the order must not depend on how the platform lists
  // adapters. Equal indexes keep their listed order.
  std::stable_sort(interfaces.begin(), interfaces.end(),
                   [](const auto& a, const auto& b) { return a.index < b.index; });
  for (const auto& adapter : interfaces) {
    const auto& address = adapter.hardware_address;
    // all_of is true for an empty range, so an adapter without an address is skipped as well.
    bool all_zero = std::all_of(address.begin(), address.end(), [](unsigned char b) { return b == 0; });
    if (adapter.loopback || all_zero) continue;
    list.push_back(FormatHardwareAddress(address.data(), address.size()));
  }
  return !list.empty();
}

bool GetLocalIpAddresses(std::vector<std::string>& list) { return platform::ListLocalIpv4Addresses(list); }

std::string GetMachineId() {
  KeptMachineId& kept = GetKeptMachineId();
  std::lock_guard<std::mutex> lock(kept.mutex);
  // The lock covers the computation, so simultaneous first callers get the same id. An empty
  // result is not kept: the next call tries again.
  if (kept.id.empty()) kept.id = ComputeMachineId(true);
  return kept.id;
}

std::string ComputeMachineIdWithoutHardwareForTest() { return ComputeMachineId(false); }

bool GetMachineIdUncached(std::string& out) {
  std::string text;
  if (!MachineIdSource(text)) return false;
  out = Md5Hex(text.data(), text.size());
  // Should the digest come back empty, the undigested text is returned instead.
  if (out.empty()) out = text;
  return true;
}

bool GetOsVersionText(std::ostream& stream, int& family) {
  family = 0;
  platform::OsRelease release;
  // On failure nothing has been written to `stream`.
  if (!platform::GetOsRelease(release)) {
    LU_LOG(ERROR, "Unable to determine OS version.");
    return false;
  }
  stream << release.system << " " << release.release << " " << release.machine;
  return true;
}

int GetOsFamily() {
  std::ostringstream scratch;
  int family = 0;
  if (!GetOsVersionText(scratch, family)) return 0;
  switch (family) {
    case 1: return 2;
    case 2: return 3;
    case 3: return 4;
    default: return 0;
  }
}

std::string FormatHardwareAddress(const unsigned char* bytes, size_t length) {
  // Shorter addresses are padded with zeros and longer ones cut: the two bytes AB 01 give
  // "AB-01-00-00-00-00".
  unsigned char six[6] = {0, 0, 0, 0, 0, 0};
  // memcpy requires valid pointers even for zero bytes, so an empty address, whose pointer may be
  // null, skips the call.
  if (length > 0) std::memcpy(six, bytes, std::min<size_t>(length, sizeof(six)));
  // Twelve digits, five dashes and the terminator make 18.
  char text[18];
  std::snprintf(text, sizeof(text), "%.2X-%.2X-%.2X-%.2X-%.2X-%.2X", six[0], six[1], six[2], six[3], six[4], six[5]);
  return text;
}

}  // namespace LURNA
