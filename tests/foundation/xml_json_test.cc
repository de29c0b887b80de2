/*
 * Converts small, large, broken and very deep XML to JSON objects and compares the printed result
 * and the logged errors. Broken and deep inputs go through both entry points, string and file,
 * which must give the same outcome. A failed parse still returns an object with what was read
 * before the error, so the failure itself is looked for in the log.
 */
#include "foundation/xml_json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/captured_log.h"
#include "support/temp_dir.h"

namespace LURNA {
namespace {

// The compact text of `json`, in the printer's spacing.
std::string Canonical(const std::string& json) { return Json(json).ToJsonString(); }

TEST(XmlToJsonTest, DocumentsBecomeObjects) {
  // Attributes and child elements become members under their own names, and text becomes data with
  // the white space at its ends removed. A repeated child name turns its member into an array. A
  // single child stays a plain object unless an attribute already holds the name; then a
  // one-element array replaces the attribute's value.
  const struct {
    const char* name;
    const char* xml;
    const char* expected;
  } cases[] = {
      {"attributes and repeated children", R"(<a x="1"><b>t</b><b>u</b></a>)",
       R"({"a": {"x": "1", "b": [{"data": "t"}, {"data": "u"}]}})"},
      {"one child stays an object", "<a><b/></a>", R"({"a": {"b": {}}})"},
      {"three siblings in order", "<a><b i='1'/><b i='2'/><b i='3'/></a>",
       R"({"a": {"b": [{"i": "1"}, {"i": "2"}, {"i": "3"}]}})"},
      {"text and a child", "<a>text<c/></a>", R"({"a": {"c": {}, "data": "text"}})"},
      {"text over several lines is kept whole", "<a>\n  one\n  two\n</a>", R"({"a": {"data": "one\n  two"}})"},
      {"references do not cut the text", "<a>x &amp; y &#65;</a>", R"({"a": {"data": "x & y A"}})"},
      {"white space only is no text", "<a>  \n\t </a>", R"({"a": {}})"},
      {"text replaces a data attribute, at the end", R"(<a data="attr" z="1">text</a>)",
       R"({"a": {"z": "1", "data": "text"}})"},
      {"an attribute of the child's name becomes the list", R"(<a b="s"><b/></a>)", R"({"a": {"b": [{}]}})"},
      {"numbers stay strings", R"(<a n="5">7</a>)", R"({"a": {"n": "5", "data": "7"}})"},
      {"child text stays in the child", "<a>out<b>in</b></a>", R"({"a": {"b": {"data": "in"}, "data": "out"}})"},
  };
  for (const auto& c : cases) {
    // Both sides go through the same printer, so the spacing of the expected text does not matter.
    EXPECT_EQ(XmlStringToJsonObject(c.xml).ToJsonString(), Canonical(c.expected)) << c.name;
  }
}

TEST(XmlToJsonTest, ParsingStopsAtTheFirstErrorWithOneLine) {
  test::TempDir dir;
  // The closing d does not match the open c. What was read up to there, b and an empty c, is kept,
  // while the 200 e elements that follow must add neither members nor log lines.
  std::string text = "<a><b>kept</b><c></d>\n";
  for (int i = 0; i < 200; ++i) text += "<e>more</e>\n";
  text += "</a>\n";
  const std::string path = dir.WriteFile("broken.xml", text);
  for (const bool from_file : {true, false}) {
    test::CapturedLog log;
    JsonObject result = from_file ? XmlFileToJsonObject(path) : XmlStringToJsonObject(text);
    EXPECT_EQ(log.Count("Parse XML error: "), 1u) << log.All();
    EXPECT_TRUE(log.Contains("Parse XML error: 7")) << log.All();  // mismatched tag
    EXPECT_EQ(result.ToJsonString(), Canonical(R"({"a": {"b": {"data": "kept"}, "c": {}}})")) << from_file;
  }
}

TEST(XmlToJsonTest, FilesAreReadWhole) {
  test::TempDir dir;
  std::string text = "<list>";
  // The items make about 150 KB of text; their count and the content of the last one show that
  // reading went on to the end.
  for (int i = 0; i < 5000; ++i) text += "<item n=\"" + std::to_string(i) + "\">line\nnext</item>";
  text += "</list>";
  JsonObject result = XmlFileToJsonObject(dir.WriteFile("big.xml", text));
  JsonObject list;
  ASSERT_TRUE(result.GetObject("list", list));
  JsonArray items;
  ASSERT_TRUE(list.GetArray("item", items));
  ASSERT_EQ(items.Size(), 5000u);
  JsonObject last;
  ASSERT_TRUE(items.GetObject(4999, last));
  EXPECT_EQ(last.ToJsonString(), Canonical(R"({"n": "4999", "data": "line\nnext"})"));
}

// Levels of nested "e" members below the root object.
size_t Depth(JsonObject object) {
  size_t depth = 0;
  // Each pass steps one level down, so two nested e elements give 2 and an object without e gives
  // 0.
  for (JsonObject inner; object.GetObject("e", inner); object = inner) ++depth;
  return depth;
}

TEST(XmlToJsonTest, DeepNestingIsRefusedWithOneLine) {
  test::TempDir dir;
  const struct {
    const char* name;
    size_t levels;
    bool refused;
  } cases[] = {
      {"at the limit", 1000, false},
      {"one level more", 1001, true},
      // 1.4 MB; freeing such a tree recursively used to overflow the stack.
      {"200,000 levels", 200000, true},
  };
  for (const auto& c : cases) {
    std::string text;
    for (size_t i = 0; i < c.levels; ++i) text += "<e>";
    for (size_t i = 0; i < c.levels; ++i) text += "</e>";
    const std::string path = dir.WriteFile("deep.xml", text);
    for (const bool from_file : {true, false}) {
      test::CapturedLog log;
      {
        // The inner block destroys the result before the log is counted, so freeing the tree is
        // part of what is exercised.
        JsonObject result = from_file ? XmlFileToJsonObject(path) : XmlStringToJsonObject(text);
        // Past the limit the outer levels are kept, not thrown away: 1001 and 200000 levels both
        // leave 1000.
        EXPECT_EQ(Depth(result), std::min<size_t>(c.levels, 1000)) << c.name << ", file " << from_file;
      }
      EXPECT_EQ(log.Count("Parse XML error: "), c.refused ? 1u : 0u) << c.name << "\n" << log.All();
      if (c.refused) {
        EXPECT_TRUE(log.Contains("Parse XML error: 35")) << c.name << "\n" << log.All();
      }
    }
  }
}

TEST(XmlToJsonTest, MissingAndEmptyFiles) {
  test::TempDir dir;
  {
    test::CapturedLog log;
    EXPECT_EQ(XmlFileToJsonObject(dir.Join("missing.xml")).ToJsonString(), "{ }");
    EXPECT_TRUE(log.Contains("Cannot open file " + dir.Join("missing.xml") + "!")) << log.All();
  }
  {
    // An empty file can be opened but fails in the parser, so its log line differs from that of a
    // missing file while the returned object is equally empty.
    test::CapturedLog log;
    EXPECT_EQ(XmlFileToJsonObject(dir.WriteFile("empty.xml", "")).ToJsonString(), "{ }");
    EXPECT_EQ(log.Count("Parse XML error: 3"), 1u) << log.All();  // no element found
  }
}

}  // namespace
}  // namespace LURNA
