/*
 * Checks the conversions between UTF-8 and wide text, and the test and repair of ill-formed UTF-8.
 * Both ways of repair put in U+FFFD, but they count differently: the wide conversion gives one for
 * a whole bad sequence in the cases here, ToValidUtf8 one for each byte it rejects or one for a
 * truncated sequence.
 */
#include "foundation/text_conversion.h"

#include <gtest/gtest.h>

namespace LURNA {
namespace {

TEST(TextConversionTest, RoundTripsValidUtf8) {
  for (std::string text : {"", "plain", "Amélie", "日本語のタイトル", "emoji 🎬 here"}) {
    EXPECT_EQ(WideToUtf8(Utf8ToWide(text)), text);
    EXPECT_EQ(WideToAnsi(AnsiToWide(text)), text);
  }
  // Seven bytes become six wide characters, and the four-byte emoji becomes one, which needs a
  // wchar_t of 32 bits as on Linux.
  EXPECT_EQ(Utf8ToWide("Amélie").size(), 6u);
  EXPECT_EQ(Utf8ToWide("🎬").size(), 1u);
}

TEST(TextConversionTest, InvalidBytesBecomeReplacementCharacters) {
  struct Case {
    std::string input;
    std::wstring expected;
  } cases[] = {
      {"a\xff" "b", L"a\uFFFDb"},
      {"\xc3", L"\uFFFD"},            // truncated sequence
      {"\xc3(", L"\uFFFD("},          // the next byte is kept
      {"\xc0\xaf", L"\uFFFD"},        // overlong "/"
      {"\xed\xa0\x80", L"\uFFFD"},    // surrogate
      {"\xf4\x90\x80\x80", L"\uFFFD"},  // above U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToWide(c.input), c.expected) << c.input;
}

TEST(TextConversionTest, StopsAtTheFirstZeroByte) {
  // The explicit length keeps the zero byte and "cd" in the string; without it the constructor
  // would stop at the zero itself.
  std::string text("ab\0cd", 5);
  EXPECT_EQ(Utf8ToWide(text), L"ab");
}

TEST(TextConversionTest, AnsiToWideConvertsEachCall) {
  // Two calls with different texts show that the second does not return the first one's result.
  EXPECT_EQ(AnsiToWide("first"), L"first");
  EXPECT_EQ(AnsiToWide("second"), L"second");
}

TEST(TextConversionTest, IllFormedUtf8IsFoundAndReplaced) {
  const std::string fffd = "\xEF\xBF\xBD";
  const struct {
    const char* name;
    std::string text;
    bool valid;
    std::string repaired;
  } cases[] = {
      {"ASCII", "plain", true, "plain"},
      {"two, three and four bytes", "Am\xC3\xA9lie \xE6\x97\xA5 \xF0\x9F\x8E\xAC", true,
       "Am\xC3\xA9lie \xE6\x97\xA5 \xF0\x9F\x8E\xAC"},
      {"NUL is well-formed", std::string("a\0b", 3), true, std::string("a\0b", 3)},
      {"a literal U+FFFD stays", fffd, true, fffd},
      {"settings bytes of a client", "\xFF\xFE", false, fffd + fffd},
      {"stray continuation", "a\x80" "b", false, "a" + fffd + "b"},
      {"truncated at the end", "a\xE6\x97", false, "a" + fffd},
      {"truncated before ASCII", "\xE6\x97(", false, fffd + "("},
      {"overlong slash", "\xC0\xAF", false, fffd + fffd},
      {"overlong three bytes", "\xE0\x80\xAF", false, fffd + fffd + fffd},
      {"surrogate", "\xED\xA0\x80", false, fffd + fffd + fffd},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, fffd + fffd + fffd + fffd},
      {"F5 lead", "\xF5\x80\x80\x80", false, fffd + fffd + fffd + fffd},
      {"last code point", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.name;
    EXPECT_EQ(ToValidUtf8(c.text), c.repaired) << c.name;
    // Repaired text must pass the check itself, whatever the input was.
    EXPECT_TRUE(IsValidUtf8(ToValidUtf8(c.text))) << c.name;
  }
}

}  // namespace
}  // namespace LURNA
