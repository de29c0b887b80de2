/*
 * Runs the string helpers over tables of inputs with their expected output and return value.
 * Several helpers return false for empty input, and the tables keep that apart from a true result
 * with no pieces or no change.
 */
#include "foundation/text_utils.h"

#include <gtest/gtest.h>

namespace LURNA {
namespace {

using Pieces = std::vector<std::string>;

TEST(TextUtilsTest, ShortenMiddle) {
  const std::string hundred = [] {
    std::string s;
    for (int i = 0; i < 100; ++i) s += static_cast<char>('a' + i % 26);
    return s;
  }();
  struct Case {
    std::string text;
    size_t max;
    // With a limit of 30 the result is 15 leading characters, 5 for " ... " and 10 trailing ones.
    // Limits below 20 act as 20: 7 + 5 + 8.
    std::string expected;
  } cases[] = {
      {hundred, 30, hundred.substr(0, 15) + " ... " + hundred.substr(90)},
      {hundred, 5, hundred.substr(0, 7) + " ... " + hundred.substr(92)},  // 5 acts as 20: tail 8, head 7
      {std::string(30, 'x'), 30, std::string(30, 'x')},
      {"short", 30, "short"},
  };
  for (const auto& c : cases) {
    std::string got = ShortenMiddle(c.text, c.max);
    EXPECT_EQ(got, c.expected) << c.max;
    // Only a text longer than the effective limit is cut, and then it fills that limit exactly.
    if (c.text.size() > std::max<size_t>(c.max, 20)) {
      EXPECT_EQ(got.size(), std::max<size_t>(c.max, 20));
    }
  }
}

TEST(TextUtilsTest, SplitString) {
  struct Case {
    std::string text;
    char sep;
    std::string trim;
    bool ok;
    // Empty pieces are dropped, and trimming comes before that test: the last piece of "a,,b, " is
    // a single space, which vanishes with trim " " but stays without it. Separators alone give
    // true and no pieces; only the empty text gives false.
    Pieces expected;
  } cases[] = {
      {"a,,b, ", ',', " ", true, {"a", "b"}},
      {"a,,b, ", ',', "", true, {"a", "b", " "}},
      {"whole", ',', "", true, {"whole"}},
      {",,,", ',', "", true, {}},
      {"", ',', "", false, {}},
      {" x | y ", '|', " ", true, {"x", "y"}},
  };
  for (const auto& c : cases) {
    Pieces pieces;
    EXPECT_EQ(SplitString(c.text, c.sep, pieces, c.trim), c.ok) << c.text;
    EXPECT_EQ(pieces, c.expected) << c.text;
  }
}

TEST(TextUtilsTest, SplitStringAppendsWithoutClearing) {
  Pieces pieces{"kept"};
  SplitString("a,b", ',', pieces);
  EXPECT_EQ(pieces, (Pieces{"kept", "a", "b"}));
}

TEST(TextUtilsTest, SplitQuoted) {
  struct Case {
    std::string text;
    bool ok;
    // A quoted part that begins a piece keeps its separators and its quotes. Quotes in the middle
    // of a piece do not protect the comma, so the third row falls into four pieces. An odd number
    // of quotes gives false and no pieces.
    Pieces expected;
  } cases[] = {
      {R"("a,b",c)", true, {R"("a,b")", "c"}},
      {R"("a,b","c,d",e)", true, {R"("a,b")", R"("c,d")", "e"}},
      {R"(x "a,b" y)", true, {R"(x ")", "a", "b", R"(" y)"}},
      {"a,b,c", true, {"a", "b", "c"}},
      {R"("odd,c)", false, {}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    Pieces pieces;
    EXPECT_EQ(SplitQuoted(c.text, ',', pieces), c.ok) << c.text;
    EXPECT_EQ(pieces, c.expected) << c.text;
  }
}

TEST(TextUtilsTest, ReplaceSeparator) {
  struct Case {
    std::string text;
    char sep;
    std::string joiner;
    bool ok;
    std::string expected;
  } cases[] = {
      {"a;b;;c", ';', ", ", true, "a, b, c"},
      {"single", ';', ", ", true, "single"},
      {";single;", ';', ", ", true, ";single;"},  // one piece: unchanged
      {"", ';', ",", false, ""},
      {"a;b", '\0', ",", false, "a;b"},
  };
  for (const auto& c : cases) {
    // The function changes its argument in place, so each row works on a copy and c.text stays for
    // the messages.
    std::string text = c.text;
    EXPECT_EQ(ReplaceSeparator(text, c.sep, c.joiner), c.ok) << c.text;
    EXPECT_EQ(text, c.expected) << c.text;
  }
}

TEST(TextUtilsTest, ParseKeyValueList) {
  std::vector<std::pair<std::string, std::string>> pairs;
  // The entry without "=" is skipped, the first "=" divides key from value, so "b=x=y" gives
  // "x=y", and an empty key is kept.
  EXPECT_TRUE(ParseKeyValueList(" a = 1 ;noeq; b=x=y ;=v", pairs, ';'));
  std::vector<std::pair<std::string, std::string>> expected{{"a", "1"}, {"b", "x=y"}, {"", "v"}};
  EXPECT_EQ(pairs, expected);
  EXPECT_FALSE(ParseKeyValueList("", pairs, ';'));
}

TEST(TextUtilsTest, StripMarkup) {
  struct Case {
    std::string text;
    bool ok;
    // Each tag turns into a space and the ends are trimmed, so "word" is followed by two spaces:
    // one from the closing tag and one from the text.
    std::string expected;
  } cases[] = {
      {"<b>word</b> second", true, "word  second"},
      {"a > b < c", true, "a > b < c"},
      {"  <i>x</i>  ", true, "x"},
      {"plain", true, "plain"},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(StripMarkup(text), c.ok) << c.text;
    EXPECT_EQ(text, c.expected) << c.text;
  }
}

// Both comparisons respect case, a prefix longer than the text does not match, and an empty suffix
// does.
TEST(TextUtilsTest, PrefixAndSuffix) {
  EXPECT_TRUE(StartsWith("movie.mkv", "movie"));
  EXPECT_FALSE(StartsWith("movie.mkv", "Movie"));
  EXPECT_FALSE(StartsWith("m", "movie"));
  EXPECT_TRUE(EndsWith("movie.mkv", ".mkv"));
  EXPECT_FALSE(EndsWith("movie.mkv", ".MKV"));
  EXPECT_TRUE(EndsWith("x", ""));
}

}  // namespace
}  // namespace LURNA
