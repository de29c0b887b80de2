/*
 * Checks the lookup from two-letter to three-letter language codes, first with chosen examples and
 * then by walking the whole table, and the default language.
 */
#include "media/language_codes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "media/iso639_table.h"

namespace LURNA {
namespace {

TEST(LanguageCodesTest, SpotChecks) {
  // Where a language has two three-letter codes, the bibliographic one is expected: "ger" for
  // German, not "deu". The input is neither trimmed nor lowercased, so "DE" and "de " give "none",
  // like an unknown or empty code.
  const std::pair<const char*, const char*> cases[] = {
      {"de", "ger"}, {"fr", "fre"}, {"zh", "chi"}, {"cs", "cze"}, {"nl", "dut"}, {"bo", "tib"},
      {"cy", "wel"}, {"en", "eng"}, {"es", "spa"}, {"hr", "hrv"}, {"sr", "srp"}, {"aa", "aar"},
      {"zu", "zul"}, {"ja", "jpn"}, {"el", "gre"}, {"fa", "per"}, {"sq", "alb"}, {"hy", "arm"},
      {"ab", "none"}, {"DE", "none"}, {"", "none"}, {"deu", "none"}, {"xx", "none"}, {"de ", "none"},
  };
  for (const auto& [code, expected] : cases) EXPECT_EQ(GetIso639Code(code), expected) << code;
}

TEST(LanguageCodesTest, TableHas183DistinctCodes) {
  std::set<std::string> keys;
  for (const Iso639Pair& pair : kIso639Pairs) {
    // The set counts a repeated code once; a repeat with another three-letter code would fail the
    // lookup comparison below.
    keys.insert(pair.two_letter);
    EXPECT_EQ(std::string(pair.two_letter).size(), 2u) << pair.two_letter;
    EXPECT_EQ(std::string(pair.three_letter).size(), 3u) << pair.two_letter;
    EXPECT_EQ(GetIso639Code(pair.two_letter), pair.three_letter);
  }
  EXPECT_EQ(keys.size(), 183u);
  EXPECT_EQ(keys.count("ab"), 0u);
}

TEST(LanguageCodesTest, DefaultLanguage) { EXPECT_EQ(GetDefaultLanguage(), "eng"); }

}  // namespace
}  // namespace LURNA
