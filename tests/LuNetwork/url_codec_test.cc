/*
 * Pins down the exact text that the static helpers of HttpClient produce when they encode, decode,
 * join and split URLs and form bodies. Nothing goes over the network: whole strings are compared,
 * so a changed escape, separator or key order shows up. The loops use EXPECT, so one bad row does
 * not hide the rows after it.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "LuNetwork/http_client.h"
#include "foundation/json.h"

namespace LURNA {
namespace {

using Params = std::map<std::string, std::string>;

// Bytes outside ASCII are escaped one by one with upper-case hex, so the two bytes of é become
// %C3%A9. The explicit length 3 keeps the NUL in the string; without it the text would end after
// "a".
TEST(UrlCodecTest, UrlEncodeKeepsOnlyUnreservedBytes) {
  const struct {
    std::string text;
    std::string encoded;
  } cases[] = {
      {"a b&c=d/\xC3\xA9", "a%20b%26c%3Dd%2F%C3%A9"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"+%?#", "%2B%25%3F%23"},
      {std::string("a\0b", 3), "a%00b"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HttpClient::UrlEncode(c.text), c.encoded) << "text: " << c.text;
  }
}

// Hex digits of either case are accepted. A malformed or cut-off escape is no error: "%zz%4" comes
// back unchanged.
TEST(UrlCodecTest, UrlDecodeLeavesPlusAlone) {
  const struct {
    std::string text;
    std::string decoded;
  } cases[] = {
      {"x%20y", "x y"},
      {"a+b", "a+b"},
      {"%4a%4A", "JJ"},
      {"%C3%A9", "\xC3\xA9"},
      {"%zz%4", "%zz%4"},
      {"a%00b", std::string("a\0b", 3)},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HttpClient::UrlDecode(c.text), c.decoded) << "text: " << c.text;
  }
}

// Only values are escaped, so the key "e mail" keeps its space. An empty value still writes "k=",
// whereas CloudManager::BuildFormData drops such a pair.
TEST(UrlCodecTest, BuildFormDataWalksKeysInOrder) {
  const struct {
    Params form;
    std::string data;
  } cases[] = {
      {{{"b", "2 3"}, {"a", "1"}}, "a=1&b=2%203"},
      {{}, ""},
      {{{"", ""}}, "="},
      {{{"k", ""}, {"e mail", "a@b"}}, "e mail=a%40b&k="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HttpClient::BuildFormData(c.form), c.data);
  }
}

// Null members vanish but empty strings stay as "s=". Nested values are first written as JSON
// text, inner spaces included, and then escaped: the list becomes [ 1, "x" ] before encoding.
TEST(UrlCodecTest, JsonToFormDataWritesMembersInKeyOrder) {
  const struct {
    std::string json;
    std::string data;
  } cases[] = {
      {R"({"b": "2 3", "a": "1"})", "a=1&b=2%203"},
      {R"({"n": 7, "t": true, "d": 1.5, "s": ""})", "d=1.500000&n=7&s=&t=true"},
      {R"({"o": {"k": "v"}, "l": [1, "x"]})", "l=%5B%201%2C%20%22x%22%20%5D&o=%7B%20%22k%22%3A%20%22v%22%20%7D"},
      {R"({"gone": null, "kept": "&="})", "kept=%26%3D"},
      {R"({})", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HttpClient::JsonToFormData(JsonObject(Json(c.json))), c.data) << c.json;
  }
}

// The result is the size of the map after the call, not the number of pairs added: "a=1&z=2" on a
// map holding "a" adds one and returns 2. In "mixed" the empty piece between && is skipped, and
// "d=e=f" yields "e", losing what follows the second '='.
TEST(UrlCodecTest, ParseQueryStringKeepsFirstOccurrence) {
  const struct {
    std::string name;
    Params before;
    std::string query;
    Params after;
    int size;
  } cases[] = {
      {"mixed", {}, "a=1&&b=x%20y&c&a=2&d=e=f", {{"a", "1"}, {"b", "x y"}, {"c", ""}, {"d", "e"}}, 4},
      {"existing keys stay", {{"a", "0"}}, "a=1&z=2", {{"a", "0"}, {"z", "2"}}, 2},
      {"empty query", {{"x", "1"}}, "", {{"x", "1"}}, 1},
      {"plus kept, key not decoded", {}, "p%20q=a+b", {{"p%20q", "a+b"}}, 1},
      {"empty value and name", {}, "v=&=w", {{"v", ""}, {"", "w"}}, 2},
  };
  for (const auto& c : cases) {
    Params params = c.before;
    EXPECT_EQ(HttpClient::ParseQueryString(c.query, params), c.size) << c.name;
    EXPECT_EQ(params, c.after) << c.name;
  }
}

// Exactly one slash joins the parts, and an empty path adds none. Spaces inside the path argument
// survive.
TEST(UrlCodecTest, JoinUrlTrimsBaseOnly) {
  const struct {
    std::string base;
    std::string path;
    std::string url;
  } cases[] = {
      {"h/api/", "x", "h/api/x"},
      {" h/api ", "x", "h/api/x"},
      {"\th/api\n", "", "h/api"},
      {"", "x", "/x"},
      {"", "", ""},
      {"h", " y ", "h/ y "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HttpClient::JoinUrl(c.base, c.path), c.url) << "base: '" << c.base << "' path: '" << c.path << "'";
  }
}

TEST(UrlCodecTest, BuildUrlAddsQueryOnlyForParameters) {
  EXPECT_EQ(HttpClient::BuildUrl("http://h/api", "v1/login", {{"password", "p w"}, {"email", "a@b"}}),
            "http://h/api/v1/login?email=a%40b&password=p%20w");
  EXPECT_EQ(HttpClient::BuildUrl("http://h/api/", "x", {}), "http://h/api/x");
  // The form without a path trims spaces but keeps the trailing slash of the base.
  EXPECT_EQ(HttpClient::BuildUrl(" http://h/ ", {{"q", "1"}}), "http://h/?q=1");
  EXPECT_EQ(HttpClient::BuildUrl("http://h", Params{}), "http://h");
}

}  // namespace
}  // namespace LURNA
