/*
 * Runs tables of texts through two address predicates and compares each answer with the expected
 * one. Both want a numeric address, so localhost gives false.
 */
#include "platform/ip_address.h"

#include <gtest/gtest.h>

#include <string>

namespace LURNA::platform {
namespace {

TEST(IpAddressTest, RecognisesLoopbackAddresses) {
  const struct {
    std::string text;
    bool loopback;
  } cases[] = {
      {"127.0.0.1", true},   {"127.255.3.4", true}, {"::1", true},          {"0:0:0:0:0:0:0:1", true},
      {"::ffff:127.0.0.1", true}, {"128.0.0.1", false}, {"10.0.0.1", false},  {"0.0.0.0", false},
      {"::", false},         {"::ffff:10.0.0.1", false}, {"localhost", false}, {"127.1", false},
      {"127.0.0.1 ", false}, {"", false},           {"[::1]", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsLoopbackAddress(c.text), c.loopback) << "'" << c.text << "'";
}

TEST(IpAddressTest, TellsSpecificAddressesFromWildcardsAndNames) {
  const struct {
    std::string text;
    // 0::0 spells the same wildcard as ::, so both are false; so is an address with a port.
    bool specific;
  } cases[] = {
      {"127.0.0.1", true}, {"10.1.2.3", true}, {"::1", true},      {"fe80::1", true},   {"0.0.0.0", false},
      {"::", false},       {"0::0", false},    {"", false},        {"localhost", false}, {"127.0.0.1:80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSpecificAddress(c.text), c.specific) << "'" << c.text << "'";
}

}  // namespace
}  // namespace LURNA::platform
