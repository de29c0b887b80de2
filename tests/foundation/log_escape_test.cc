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
      {"other controls", std::string("nul\0bell\a esc\x1b del\x7f", 19), "nul\\x00bell\\x07 esc\\x1b del\x7f"},
      {"tab kept", "a\tb", "a\tb"},
      {"UTF-8 and invalid bytes kept", "Amélie \xff\xfe", "Amélie \xff\xfe"},
      {"backslash kept", "C:\\n", "C:\\n"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(LogEscape(c.text), c.shown) << c.name;
  EXPECT_EQ(LogEscape(static_cast<const char*>(nullptr)), "");
  EXPECT_EQ(LogEscape("line\n"), "line\\n");
}

TEST(LogEscapeTest, ALimitCutsLongTexts) {
  const std::string body(2000, 'b');
  EXPECT_EQ(LogEscape(body, kLoggedBodyLimit), std::string(512, 'b') + " ... (2000 bytes)");
  EXPECT_EQ(LogEscape("short", kLoggedBodyLimit), "short");
  EXPECT_EQ(LogEscape(std::string(512, 'x'), 512), std::string(512, 'x'));
  // The cut comes before the escaping: the line stays short.
  EXPECT_EQ(LogEscape("\n\n\n\n", 2), "\\n\\n ... (4 bytes)");
}

}  // namespace
}  // namespace LURNA
