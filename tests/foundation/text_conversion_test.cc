#include "foundation/text_conversion.h"

#include <gtest/gtest.h>

namespace LURNA {
namespace {

TEST(TextConversionTest, RoundTripsValidUtf8) {
  for (std::string text : {"", "plain", "Amélie", "日本語のタイトル", "emoji 🎬 here"}) {
    EXPECT_EQ(WideToUtf8(Utf8ToWide(text)), text);
    EXPECT_EQ(WideToAnsi(AnsiToWide(text)), text);
  }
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
  std::string text("ab\0cd", 5);
  EXPECT_EQ(Utf8ToWide(text), L"ab");
}

TEST(TextConversionTest, AnsiToWideConvertsEachCall) {
  EXPECT_EQ(AnsiToWide("first"), L"first");
  EXPECT_EQ(AnsiToWide("second"), L"second");
}

}  // namespace
}  // namespace LURNA
