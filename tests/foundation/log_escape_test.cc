/*
 * Checks how LogEscape keeps arbitrary bytes on one log line: control characters and bytes that do
 * not form valid UTF-8 turn into visible escapes, while tabs, backslashes and valid text pass
 * through. NeedsLogEscape must agree with it, and a length limit is applied before the escaping.
 */
#include "foundation/log_escape.h"

#include <gtest/gtest.h>

#include <string>

namespace LURNA {
namespace {

TEST(LogEscapeTest, ControlCharactersCannotEndTheLine) {
  const struct {
    const char* name;
    std::string text;
    std::string shown;
  } cases[] = {
      {"plain", "/media/Films/Alien (1979).mkv", "/media/Films/Alien (1979).mkv"},
      {"forged line", "/x\n[2026-01-01 00:00:00]: Login successfully!", "/x\\n[2026-01-01 00:00:00]: Login successfully!"},
      {"carriage return", "a\rb", "a\\rb"},
      {"other controls", std::string("nul\0bell\a esc\x1b del\x7f", 19), "nul\\x00bell\\x07 esc\\x1b del\\x7f"},
      {"C1 control (CSI)", "a\xc2\x9b" "31mb", "a\\xc2\\x9b31mb"},
      {"tab kept", "a\tb", "a\tb"},
      {"UTF-8 kept", "Amélie 日本 🎬 \xc2\xa0", "Amélie 日本 🎬 \xc2\xa0"},
      {"invalid bytes", "Am\xe9lie \xff\xfe", "Am\\xe9lie \\xff\\xfe"},
      {"cut sequence", "x\xe6\x97", "x\\xe6\\x97"},
      {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
      {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"backslash kept", "C:\\n", "C:\\n"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(LogEscape(c.text), c.shown) << c.name;
  // The cast gives the null a C-string type; it must read as empty text.
  EXPECT_EQ(LogEscape(static_cast<const char*>(nullptr)), "");
  EXPECT_EQ(LogEscape("line\n"), "line\\n");
}

// This holds because a backslash is left alone: a line break becomes a backslash and an n, and a
// second pass finds nothing to change there.
TEST(LogEscapeTest, EscapingTwiceChangesNothing) {
  for (const std::string text : {"a\nb", "\xff\x1b[2J", "plain", "C:\\n"}) {
    const std::string once = LogEscape(text);
    EXPECT_FALSE(NeedsLogEscape(once)) << once;
    EXPECT_EQ(LogEscape(once), once);
  }
  EXPECT_TRUE(NeedsLogEscape("a\rb"));
  EXPECT_TRUE(NeedsLogEscape("\x80"));
  EXPECT_FALSE(NeedsLogEscape("Amélie\t(2001)"));
}

TEST(LogEscapeTest, ALimitCutsLongTexts) {
  const std::string body(2000, 'b');
  // The suffix tells the size before the cut, 2000, not the 512 bytes kept.
  EXPECT_EQ(LogEscape(body, kLoggedBodyLimit), std::string(512, 'b') + " ... (2000 bytes)");
  EXPECT_EQ(LogEscape("short", kLoggedBodyLimit), "short");
  // A text exactly as long as the limit gets no suffix.
  EXPECT_EQ(LogEscape(std::string(512, 'x'), 512), std::string(512, 'x'));
  // The cut comes before the escaping: the line stays short.
  EXPECT_EQ(LogEscape("\n\n\n\n", 2), "\\n\\n ... (4 bytes)");
}

}  // namespace
}  // namespace LURNA
