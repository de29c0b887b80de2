#include "foundation/password_scramble.h"

#include <gtest/gtest.h>

#include <boost/regex.hpp>

namespace LURNA {
namespace {

TEST(PasswordScrambleTest, RoundTripsAsciiAndUtf8OfEveryLength) {
  const std::string ascii = "aB3$%^&*()_+x";   // 13 bytes
  const std::string utf8 = "pässwörd€日本";     // multi-byte characters
  const boost::regex hex("([0-9a-f]{8})*");
  for (const std::string& source : {ascii, utf8}) {
    for (size_t length = 0; length <= 13 && length <= source.size(); ++length) {
      const std::string password = source.substr(0, length);
      const std::string stored = ScramblePassword(password);
      EXPECT_EQ(stored.size(), (length + 3) / 4 * 8) << length;
      EXPECT_TRUE(boost::regex_match(stored, hex)) << stored;
      EXPECT_EQ(UnscramblePassword(stored), password) << "length " << length;
    }
  }
}

TEST(PasswordScrambleTest, KnownForms) {
  EXPECT_EQ(ScramblePassword(""), "");
  EXPECT_EQ(ScramblePassword("abcde").size(), 16u);
  // A short last group fills the low-order bytes.
  EXPECT_EQ(ScramblePassword("ab", 0), "00006162");
  EXPECT_EQ(ScramblePassword("abcd", 0), "61626364");
  EXPECT_EQ(UnscramblePassword(std::string(12, 'a')), "");
  EXPECT_EQ(UnscramblePassword(""), "");
  EXPECT_EQ(UnscramblePassword("zzzzzzzz"), "");
}

TEST(PasswordScrambleTest, NoGroupCanScrambleToZero) {
  // With a mask whose lowest byte is set, the group equal to the mask
  // scrambles to 00000000 and the password is cut there on the way back.
  const uint32_t set_low_byte = 0x41424344;  // "ABCD"
  EXPECT_EQ(ScramblePassword("ABCDxyz", set_low_byte).substr(0, 8), "00000000");
  EXPECT_EQ(UnscramblePassword(ScramblePassword("ABCDxyz", set_low_byte), set_low_byte), "");

  // The default mask has a zero lowest byte: the group equal to its upper
  // bytes plus any byte still round-trips.
  EXPECT_EQ(kDefaultPasswordMask & 0xFF, 0u);
  std::string group;
  for (int shift = 24; shift >= 8; shift -= 8) group += static_cast<char>((kDefaultPasswordMask >> shift) & 0xFF);
  for (char last : {'\x01', 'a', '\x7f', '\xff'}) {
    std::string password = group + last + "tail";
    EXPECT_EQ(UnscramblePassword(ScramblePassword(password)), password);
  }
}

TEST(PasswordScrambleTest, MaskIsAParameter) {
  std::string stored = ScramblePassword("secret", 0x11223300);
  EXPECT_EQ(UnscramblePassword(stored, 0x11223300), "secret");
  EXPECT_NE(UnscramblePassword(stored, kDefaultPasswordMask), "secret");
}

}  // namespace
}  // namespace LURNA
