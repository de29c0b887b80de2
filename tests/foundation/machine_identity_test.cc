/*
 * Compares what the program reports about its machine with what the system itself shows. The
 * machine id is an MD5 digest over the processor brand and the first network address, with
 * /etc/machine-id as the fallback, so the tests rebuild it from those parts. Adapters are read a
 * second time from /sys and the host name from /proc. Results depend on the machine: some tests
 * skip or take another branch where a source is missing.
 */
#include "foundation/machine_identity.h"

#include <gtest/gtest.h>

#include <boost/regex.hpp>
#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/hash.h"
#include "foundation/text_utils.h"
#include "foundation/logger.h"
#include "support/captured_log.h"
#include "support/temp_dir.h"

namespace LURNA {
namespace {

const boost::regex kMachineIdShape("[0-9A-F]{32}");
const boost::regex kMacShape("[0-9A-F]{2}(-[0-9A-F]{2}){5}");
// Each of the four numbers is limited to 255: 255 matches the first alternative, while 256 fits
// none.
const boost::regex kIpv4Shape("(25[0-5]|2[0-4][0-9]|1?[0-9]?[0-9])(\\.(25[0-5]|2[0-4][0-9]|1?[0-9]?[0-9])){3}");

// A file that cannot be opened gives the same empty text as an empty first line, and callers treat
// both as "not there".
std::string FirstLine(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return Trim(line);
}

// The first adapter as /sys lists it: the lowest interface index that is not
// loopback and has a non-zero address; "" when there is none.
std::string FirstAdapterFromSysfs() {
  namespace fs = std::filesystem;
  // With an error code, a directory that cannot be opened gives an empty loop instead of an
  // exception.
  std::error_code ec;
  long best_index = LONG_MAX;
  std::string best;
  for (const auto& entry : fs::directory_iterator("/sys/class/net", ec)) {
    std::string dir = entry.path().string();
    // Base 16 accepts the 0x prefix; flags that cannot be read count as 0.
    long flags = std::strtol(FirstLine(dir + "/flags").c_str(), nullptr, 16);
    std::string address = FirstLine(dir + "/address");
    if ((flags & 0x8) != 0 || address.empty()) continue;  // IFF_LOOPBACK, or no link address
    std::vector<std::string> bytes;
    SplitString(address, ':', bytes);
    std::string text;
    bool all_zero = true;
    // Six pairs are built whatever the address length; missing bytes become 00, as in
    // FormatHardwareAddress.
    for (size_t i = 0; i < 6; ++i) {
      unsigned long value = i < bytes.size() ? std::strtoul(bytes[i].c_str(), nullptr, 16) : 0;
      all_zero = all_zero && value == 0;
      char pair[4];
      std::snprintf(pair, sizeof(pair), "%s%.2lX", i == 0 ? "" : "-", value);
      text += pair;
    }
    // Bytes after the sixth are not shown but still count here: an address with six leading zeros
    // and a later non-zero byte is not an all-zero one.
    for (size_t i = 6; i < bytes.size(); ++i) all_zero = all_zero && std::strtoul(bytes[i].c_str(), nullptr, 16) == 0;
    long index = std::strtol(FirstLine(dir + "/ifindex").c_str(), nullptr, 10);
    // The directory comes in no fixed order, so the lowest index has to be searched for.
    if (!all_zero && index < best_index) {
      best_index = index;
      best = text;
    }
  }
  return best;
}

TEST(MachineIdentityTest, MachineIdIsStableAndShaped) {
  std::string first = GetMachineId();
  EXPECT_TRUE(boost::regex_match(first, kMachineIdShape)) << first;
  EXPECT_EQ(GetMachineId(), first);

  // Where the hardware recipe works, the id is exactly its digest.
  std::string brand;
  std::vector<std::string> addresses;
  if (GetCpuBrand(brand) && GetMacAddresses(addresses)) {
    // Brand and first address are joined with nothing between them; a separator or another adapter
    // order would change the id.
    std::string text = brand + addresses[0];
    EXPECT_EQ(first, Md5Hex(text.data(), text.size()));
    std::string uncached;
    // Computes the id anew, to show that the value returned by GetMachineId is not an outdated
    // one.
    EXPECT_TRUE(GetMachineIdUncached(uncached));
    EXPECT_EQ(uncached, first);
  }
}

TEST(MachineIdentityTest, WithoutHardwareFallsBackToTheSystemIdLoudly) {
  std::string system_id = FirstLine("/etc/machine-id");
  if (system_id.empty()) GTEST_SKIP() << "no /etc/machine-id";
  // Capturing at ERROR means a notice logged as a mere warning would not be seen.
  test::CapturedLog log(ERROR);
  EXPECT_EQ(ComputeMachineIdWithoutHardwareForTest(), Md5Hex(system_id.data(), system_id.size()));
  EXPECT_TRUE(log.Contains("Machine id: processor brand or network adapter unavailable")) << log.All();
}

TEST(MachineIdentityTest, CpuBrandIsTheRawBrandText) {
  std::string brand;
  if (!GetCpuBrand(brand)) GTEST_SKIP() << "processor without brand leaves";
  EXPECT_FALSE(brand.empty());
  // The three CPUID brand leaves hold 16 bytes each.
  EXPECT_LE(brand.size(), 48u);
  EXPECT_EQ(brand.find('\0'), std::string::npos);
  std::string again;
  ASSERT_TRUE(GetCpuBrand(again));
  EXPECT_EQ(again, brand);
}

TEST(MachineIdentityTest, MacAddressesStartWithTheFirstAdapterByIndex) {
  // The old entry shows that the list is cleared even when no adapter is found.
  std::vector<std::string> list = {"stale"};
  bool ok = GetMacAddresses(list);
  std::string expected_first = FirstAdapterFromSysfs();
  if (expected_first.empty()) {
    EXPECT_FALSE(ok);
    EXPECT_TRUE(list.empty());
    return;
  }
  ASSERT_TRUE(ok);
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list[0], expected_first);
  for (const auto& mac : list) {
    EXPECT_TRUE(boost::regex_match(mac, kMacShape)) << mac;
    EXPECT_NE(mac, "00-00-00-00-00-00");
  }
}

TEST(MachineIdentityTest, HardwareAddressTextHasSixUpperCasePairs) {
  struct Case {
    std::vector<unsigned char> bytes;
    const char* expected;
  };
  const Case cases[] = {
      {{0x02, 0xfc, 0x00, 0x0a, 0xbc, 0x01}, "02-FC-00-0A-BC-01"},
      {{0xde, 0xad, 0xbe, 0xef, 0x00, 0x01, 0x02, 0x03}, "DE-AD-BE-EF-00-01"},  // longer: first six
      {{0xab, 0xcd, 0xef}, "AB-CD-EF-00-00-00"},                                // shorter: zero-filled
      {{}, "00-00-00-00-00-00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatHardwareAddress(c.bytes.data(), c.bytes.size()), c.expected);
  }
}

TEST(MachineIdentityTest, LocalIpAddressesAreDottedIpv4WithoutLoopback) {
  std::vector<std::string> list = {"stale"};
  // Success does not promise an address: a machine with only loopback passes with an empty list.
  ASSERT_TRUE(GetLocalIpAddresses(list));
  for (const auto& ip : list) {
    EXPECT_TRUE(boost::regex_match(ip, kIpv4Shape)) << ip;
    EXPECT_FALSE(StartsWith(ip, "127.")) << ip;
  }
  EXPECT_TRUE(list.empty() || list[0] != "stale");
}

TEST(MachineIdentityTest, MachineNameIsTheShortHostName) {
  std::string name;
  ASSERT_TRUE(GetMachineName(name));
  EXPECT_FALSE(name.empty());
  EXPECT_LE(name.size(), 15u);
  EXPECT_EQ(name.find('.'), std::string::npos);
  std::string host = FirstLine("/proc/sys/kernel/hostname");
  // The domain is cut off first, then the length: "build-server-number-7.lan" gives
  // "build-server-nu".
  EXPECT_EQ(name, host.substr(0, host.find('.')).substr(0, 15));
  EXPECT_EQ(GetMachineNameOrUnknown(), name);
}

TEST(MachineIdentityTest, OsVersionTextNamesTheSystem) {
  std::ostringstream text;
  // Starts at a value that is not expected, so the 0 below must come from the call.
  int family = -1;
  EXPECT_TRUE(GetOsVersionText(text, family));
  EXPECT_TRUE(StartsWith(text.str(), "Linux ")) << text.str();
  EXPECT_EQ(family, 0);
  EXPECT_EQ(GetOsFamily(), 0);
}

}  // namespace
}  // namespace LURNA
