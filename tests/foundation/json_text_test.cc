/*
 * Fixes the exact text of the compact and the pretty form. The compact form puts spaces inside
 * brackets, even empty ones, while the pretty form writes empty containers as {} and [] and ends
 * with a newline. Numbers and string escapes are the same in both, which the last test checks by
 * reusing the compact text.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "foundation/json.h"

namespace LURNA {
namespace {

TEST(JsonCompactTextTest, Forms) {
  struct {
    const char* json;
    const char* compact;
  } cases[] = {
      {R"({"a":1,"b":[1,2]})", R"({ "a": 1, "b": [ 1, 2 ] })"},
      {"{}", "{ }"},
      {"[]", "[ ]"},
      {R"({"e":{},"f":[[]]})", R"({ "e": { }, "f": [ [ ] ] })"},
      {"[1.5, -0.25, 2e3, 1E-7, 10]", "[ 1.500000, -0.250000, 2000.000000, 0.000000, 10 ]"},
      {"[true, false, null]", "[ true, false, null ]"},
      {"-9223372036854775808", "-9223372036854775808"},
      {R"("http://x/y")", R"("http:\/\/x\/y")"},
      {R"({"a/b": "\u00e9"})", "{ \"a\\/b\": \"\xc3\xa9\" }"},
  };
  for (const auto& c : cases) EXPECT_EQ(Json(c.json).ToJsonString(), c.compact) << c.json;
}

TEST(JsonCompactTextTest, Escaping) {
  std::string bytes;
  // Covers the control characters 0x01 to 0x1f, then the space, the exclamation mark and the
  // double quote at 0x22.
  for (int c = 1; c < 0x23; ++c) bytes.push_back(static_cast<char>(c));
  // Slash and backslash get escaped; 0x7f and 0xff pass through as raw bytes.
  bytes += "/\\\x7f\xff";
  JsonArray array;
  array.AddString(bytes);
  EXPECT_EQ(array.ToJsonString(),
            "[ \""
            R"(\u0001\u0002\u0003\u0004\u0005\u0006\u0007\b\t\n\u000b\u000c\r\u000e\u000f)"
            R"(\u0010\u0011\u0012\u0013\u0014\u0015\u0016\u0017\u0018\u0019\u001a\u001b\u001c\u001d\u001e\u001f)"
            R"( !\"\/\\)"
            "\x7f\xff\" ]");

  // A backslash before an f stays a backslash.
  Json text(R"(["\\f", "\\\f"])");
  EXPECT_EQ(text.ToJsonString(), R"([ "\\f", "\\\u000c" ])");
}

TEST(JsonPrettyTextTest, Layout) {
  JsonObject object;
  object.SetInt("a", 1);
  JsonArray b;
  b.AddInt(1);
  b.AddInt(2);
  object.Set("b", b);
  object.Set("c", JsonObject());
  EXPECT_EQ(object.ToPrettyString(),
            "{\n"
            "  \"a\": 1,\n"
            "  \"b\": [\n"
            "    1,\n"
            "    2\n"
            "  ],\n"
            "  \"c\": {}\n"
            "}\n");

  EXPECT_EQ(JsonObject().ToPrettyString(), "{}\n");
  EXPECT_EQ(JsonArray().ToPrettyString(), "[]\n");
  EXPECT_EQ(Json().ToPrettyString(), "null\n");
  EXPECT_EQ(Json("[null, {\"n\": null}, 0.5, \"s/\"]").ToPrettyString(),
            "[\n  null,\n  {\n    \"n\": null\n  },\n  0.500000,\n  \"s\\/\"\n]\n");
}

TEST(JsonPrettyTextTest, LevelAndWidth) {
  std::ostringstream os;
  // Level 1 with width 4 puts the members at 8 spaces and the closing brace at 4. The first line
  // is not indented and no newline follows, so the text can stand inside other output.
  Json(R"({"k": [1]})").Print(os, 1, 4);
  EXPECT_EQ(os.str(),
            "{\n"
            "        \"k\": [\n"
            "            1\n"
            "        ]\n"
            "    }");
}

TEST(JsonPrettyTextTest, KeysAndStringsEscapeAsTheCompactText) {
  std::string bytes;
  for (int c = 1; c < 256; ++c) bytes.push_back(static_cast<char>(c));
  JsonObject object;
  object.SetString(bytes, bytes);
  std::string compact = object.ToJsonString();  // { "<key>": "<value>" }
  // Cuts out the quoted key after the leading "{ ". The first ": " is the separator, because in
  // the key the colon is followed by a semicolon.
  std::string quoted = compact.substr(2, compact.find(": ") - 2);
  EXPECT_EQ(compact, "{ " + quoted + ": " + quoted + " }");
  EXPECT_EQ(object.ToPrettyString(), "{\n  " + quoted + ": " + quoted + "\n}\n");
}

}  // namespace
}  // namespace LURNA
