/*
 * Covers the value semantics of Json, JsonObject and JsonArray: parsing, sharing, assignment,
 * conversion, comparison and member order. Copies are handles to one shared value, so several
 * tests change a value through one handle and look at it through another, or compare raw pointers.
 * Most results are checked as compact JSON text, which shows member order and types at once. Tests
 * of failing conversions also look at the target afterwards, as a refused assignment must leave it
 * as it was.
 */
#include "foundation/json.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/captured_log.h"

namespace LURNA {
namespace {

// The message of the E that `f` throws; "(nothing thrown)" when it returns.
template <typename E, typename F>
std::string Thrown(F f) {
  // An exception of another type is not caught here; it leaves the helper and fails the test.
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  // Differs from every expected message, so a call that returns normally fails the comparison.
  return "(nothing thrown)";
}

class JsonTest : public ::testing::Test {
 protected:
  test::CapturedLog log_;
};

TEST_F(JsonTest, ParsingGivesTheValueOrNullWithALogLine) {
  EXPECT_EQ(Json(R"({"a": [1, "x", null]})").ToJsonString(), R"({ "a": [ 1, "x", null ] })");
  EXPECT_EQ(Json(std::string("17")).GetType(), JsonType::kInt);
  EXPECT_TRUE(log_.Messages().empty()) << log_.All();

  // No text at all is no error.
  EXPECT_TRUE(Json(static_cast<const char*>(nullptr)).IsNull());
  EXPECT_TRUE(Json(std::string()).IsNull());
  EXPECT_TRUE(log_.Messages().empty()) << log_.All();

  // An empty C string is text that does not parse.
  EXPECT_TRUE(Json("").IsNull());
  EXPECT_EQ(log_.Count("Error parse json from string: "), 1u);
  EXPECT_TRUE(Json(std::string("{\"a\": ")).IsNull());
  EXPECT_EQ(log_.Count("Error parse json from string: {\"a\": "), 1u) << log_.All();
}

TEST_F(JsonTest, BadTextIsLoggedWithoutSecrets) {
  // The text is cut off on purpose so that parsing fails. It has an escaped quote inside a secret,
  // keys that differ in case or only contain the word token, and a last value without its closing
  // quote.
  EXPECT_TRUE(Json(R"({"status": 0, "data": {"token": "abc\"def", "accessToken":"t2", "Password" : "pw",)"
                   R"( "com.lurna.account.active.token": "t3", "signature": "cut-off)")
                  .IsNull());
  ASSERT_EQ(log_.Messages().size(), 1u);
  // The escaped quote must not end the masking early, or def would reach the log. The cut-off
  // value is masked as well and gets a closing quote, while the harmless status stays readable.
  EXPECT_EQ(log_.Messages()[0],
            R"(Error parse json from string: {"status": 0, "data": {"token": "***", "accessToken":"***", )"
            R"("Password" : "***", "com.lurna.account.active.token": "***", "signature": "***")");
}

TEST_F(JsonTest, CopiesShareTheValue) {
  JsonObject object;
  Json copy = object;
  EXPECT_TRUE(copy.IsSame(object));
  // Setters change the shared value in place, so the copy made earlier sees the new member.
  object.SetInt("a", 1);
  EXPECT_EQ(copy.ToJsonString(), R"({ "a": 1 })");

  Json assigned;
  assigned = copy;
  EXPECT_TRUE(assigned.IsSame(object));
  assigned = assigned;  // the same value: nothing changes
  EXPECT_TRUE(assigned.IsSame(object));

  JsonObject member(Json(R"({"inner": {"x": 1}})"));
  // `inner` shares a value in the tree that `member` holds, so the assignment must not lose it
  // when the old tree is let go.
  Json inner = member["inner"];
  member = inner;  // the new value lives inside the old one
  EXPECT_EQ(member.ToJsonString(), R"({ "x": 1 })");
}

TEST_F(JsonTest, ScalarAssignmentsReplaceTheValue) {
  Json value;
  value = 5;
  EXPECT_EQ(value.GetType(), JsonType::kInt);
  // 2^40 does not fit into 32 bits, so a detour through int would show in the text.
  value = int64_t{1} << 40;
  EXPECT_EQ(value.ToJsonString(), "1099511627776");
  value = 1.25f;
  EXPECT_EQ(value.ToJsonString(), "1.250000");
  value = 2.5;
  EXPECT_EQ(value.GetType(), JsonType::kDouble);
  value = true;
  EXPECT_EQ(value.ToJsonString(), "true");
  value = std::string("a/b");
  EXPECT_EQ(value.ToJsonString(), R"("a\/b")");
  EXPECT_EQ(value.AsString(), "a/b");

  Json other = value;
  value = 3;  // a new value: the other keeps the old one
  EXPECT_EQ(other.AsString(), "a/b");
}

// A null value reads as -1 for both kinds of number, false for a bool and the text "null". A plain
// Json can be assigned null, but a JsonObject or JsonArray refuses it with an exception and keeps
// its type.
TEST_F(JsonTest, NullValue) {
  Json null;
  EXPECT_TRUE(null.IsNull());
  EXPECT_EQ(null.GetType(), JsonType::kNull);
  EXPECT_EQ(null.AsInt64(), -1);
  EXPECT_EQ(null.AsDouble(), -1.0);
  EXPECT_FALSE(null.AsBool());
  EXPECT_EQ(null.AsString(), "null");
  EXPECT_EQ(null.ToJsonString(), "null");
  EXPECT_TRUE(null.Clone().IsNull());

  Json held(R"({"a": 1})");
  held = null;
  EXPECT_TRUE(held.IsNull());

  JsonObject object;
  EXPECT_EQ(Thrown<JsonException>([&] { object = null; }), "NOT JsonObject!");
  EXPECT_TRUE(object.IsObject());

  JsonArray array;
  EXPECT_THROW(array = null, JsonException);
  EXPECT_TRUE(array.IsArray());
}

// There are three ways to view a value as an object or array, and they treat a wrong type
// differently: the constructor gives an empty container, while assignment and AsObject or AsArray
// throw. With the right type the constructor and the As methods share the value.
TEST_F(JsonTest, TypedViewsOfOtherTypes) {
  Json array_value("[1, 2]");
  Json object_value(R"({"a": 1})");

  // A non-object read as an object, or a non-array as an array, is empty.
  EXPECT_EQ(JsonObject(array_value).ToJsonString(), "{ }");
  EXPECT_EQ(JsonArray(object_value).ToJsonString(), "[ ]");
  EXPECT_EQ(JsonArray(Json()).Size(), 0u);
  EXPECT_EQ(JsonArray(Json("\"x\"")).Size(), 0u);
  EXPECT_TRUE(JsonArray(array_value).IsSame(array_value));

  JsonObject object;
  EXPECT_EQ(Thrown<JsonException>([&] { object = array_value; }), "NOT JsonObject!");
  JsonArray array;
  EXPECT_EQ(Thrown<JsonException>([&] { array = object_value; }), "NOT JsonArray");

  EXPECT_TRUE(object_value.AsObject().IsSame(object_value));
  EXPECT_TRUE(array_value.AsArray().IsSame(array_value));
  for (const Json& wrong : {array_value, Json()}) {
    EXPECT_EQ(Thrown<JsonException>([&] { (void)wrong.AsObject(); }), "Invalid type!");
  }
  EXPECT_THROW((void)object_value.AsArray(), JsonException);

  // Assigned through the base class, they may hold something else; they
  // then read as empty and store nothing.
  JsonArray emptied;
  // The cast selects the assignment of Json, which does not check the type as the one of JsonArray
  // does.
  static_cast<Json&>(emptied) = Json();
  EXPECT_EQ(emptied.Size(), 0u);
  EXPECT_FALSE(emptied.AddInt(1));
  EXPECT_TRUE(emptied.IsNull());
  JsonObject scalar;
  static_cast<Json&>(scalar) = 5;
  scalar.SetInt("a", 1);
  EXPECT_FALSE(scalar.HasKey("a"));
  EXPECT_EQ(scalar.ToJsonString(), "5");
}

// AsInt64 truncates doubles, 2.75 to 2, and reads the leading digits of a string, "42x" as 42,
// while AsDouble gives 0 for any string here. AsBool is true only for JSON true, so 12 reads as
// false. AsString returns a string without quotes and everything else as compact JSON.
TEST_F(JsonTest, Readings) {
  struct {
    const char* text;
    int64_t as_int64;
    double as_double;
    bool as_bool;
    const char* as_string;
  } cases[] = {
      {"12", 12, 12.0, false, "12"},
      {"2.75", 2, 2.75, false, "2.750000"},
      {"true", 1, 1.0, true, "true"},
      {"false", 0, 0.0, false, "false"},
      {R"("42x")", 42, 0.0, false, "42x"},
      {R"({"a": "b"})", 0, 0.0, false, R"({ "a": "b" })"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Json value(c.text);
    EXPECT_EQ(value.AsInt64(), c.as_int64);
    EXPECT_EQ(value.AsDouble(), c.as_double);
    EXPECT_EQ(value.AsBool(), c.as_bool);
    EXPECT_EQ(value.AsString(), c.as_string);
  }
}

// Numbers compare equal only within their kind: 5.0 is not equal to the int 5, nor 5 to the double
// 5.0. A string never equals through its digits, so 1 differs from "1".
TEST_F(JsonTest, Equality) {
  EXPECT_TRUE(Json("5") == 5);
  EXPECT_FALSE(Json("5") == 6);
  EXPECT_FALSE(Json("5.0") == 5);
  EXPECT_TRUE(Json("5.5") == 5.5);
  EXPECT_TRUE(Json("0.5") == 0.5f);
  EXPECT_FALSE(Json("5") == 5.0);
  EXPECT_TRUE(Json("\"ab\"") == std::string("ab"));
  EXPECT_FALSE(Json("1") == std::string("1"));

  // Two columns, because a value can equal neither bool: 1.0 and null do. Integers count as true
  // unless zero, and of the two strings only "true" equals true; "yes" equals false.
  struct {
    const char* text;
    bool equals_true;
    bool equals_false;
  } bools[] = {
      {"true", true, false}, {"false", false, true}, {"3", true, false},   {"0", false, true},
      {"\"true\"", true, false}, {"\"yes\"", false, true}, {"1.0", false, false}, {"null", false, false},
  };
  for (const auto& b : bools) {
    Json value(b.text);
    EXPECT_EQ(value == true, b.equals_true) << b.text;
    EXPECT_EQ(value == false, b.equals_false) << b.text;
  }
}

// Setting an existing key drops the old member and appends the new one, so a, b becomes b, a after
// the second "a".
TEST_F(JsonTest, SettingAKeyAgainMovesItToTheEnd) {
  JsonObject object;
  object.SetInt("a", 1);
  object.SetInt("b", 2);
  object.SetString("a", "again", 0);
  EXPECT_EQ(object.ToJsonString(), R"({ "b": 2, "a": "again" })");
  EXPECT_EQ(object.Keys(), (std::vector<std::string>{"b", "a"}));

  // Setting a member to the value it already holds keeps that value alive.
  Json b = object["b"];
  object.Set("b", b);
  EXPECT_EQ(object.ToJsonString(), R"({ "a": "again", "b": 2 })");

  // The same holds for parsed objects.
  JsonObject parsed(Json(R"({"x": 1, "y": 2})"));
  parsed.SetBool("x", true);
  EXPECT_EQ(parsed.ToJsonString(), R"({ "y": 2, "x": true })");
}

// HasKey, GetType, GetRaw and operator[] treat a null member like a missing one, but it still has
// its place: Keys lists it and the text prints it.
TEST_F(JsonTest, NullMembersCountAsAbsent) {
  JsonObject object(Json(R"({"n": null, "s": "v"})"));
  EXPECT_FALSE(object.HasKey("n"));
  EXPECT_EQ(object.GetType("n"), JsonType::kNull);
  EXPECT_EQ(object.GetRaw("n"), nullptr);
  EXPECT_TRUE(object.HasKey("s"));
  EXPECT_EQ(object.GetType("s"), JsonType::kString);
  EXPECT_EQ(object.Keys(), (std::vector<std::string>{"n", "s"}));
  EXPECT_EQ(Thrown<KeyNotFound>([&] { (void)object["n"]; }), "Key not found! key: n");

  object.Set("s", Json());  // the null value stores JSON null
  EXPECT_EQ(object.ToJsonString(), R"({ "n": null, "s": null })");
  // Removing works on a null member too, although HasKey denies it.
  object.Remove("n");
  EXPECT_EQ(object.Keys(), (std::vector<std::string>{"s"}));
}

// GetOrAdd returns an existing member unchanged, but gives a missing or null one an empty string
// and stores it. CopyKey adds nothing to the target when the source key is missing.
TEST_F(JsonTest, GetOrAddAndCopyKey) {
  JsonObject object(Json(R"({"a": 1, "n": null})"));
  EXPECT_EQ(object.GetOrAdd("a").ToJsonString(), "1");
  EXPECT_EQ(object.GetOrAdd("b").ToJsonString(), R"("")");
  EXPECT_EQ(object.GetOrAdd("n").ToJsonString(), R"("")");
  EXPECT_EQ(object.ToJsonString(), R"({ "a": 1, "b": "", "n": "" })");

  JsonObject target;
  EXPECT_TRUE(JsonObject::CopyKey(target, "copy", object, "a"));
  EXPECT_FALSE(JsonObject::CopyKey(target, "missing", object, "zzz"));
  EXPECT_EQ(target.ToJsonString(), R"({ "copy": 1 })");
  EXPECT_EQ(target.GetRaw("copy"), object.GetRaw("a"));  // shared, not copied
}

// Nulls are dropped at every depth, in arrays too, so the object at index 2 of "b" moves to index
// 1 in the clone. The number 2^64-1 is beyond int64 and must keep its digits.
TEST_F(JsonTest, CloneIsDeepAndDropsNulls) {
  Json original(R"({"a": {"b": [1, null, {"c": null, "d": 2.5}]}, "n": null, "s": "x", "big": 18446744073709551615})");
  Json copy = original.Clone();
  EXPECT_EQ(copy.ToJsonString(), R"({ "a": { "b": [ 1, { "d": 2.500000 } ] }, "s": "x", "big": 18446744073709551615 })");
  // AsObject shares, so this changes the clone itself. The original must not show the new member.
  copy.AsObject()["a"].AsObject().SetInt("new", 1);
  EXPECT_EQ(original.AsObject()["a"].ToJsonString(), R"({ "b": [ 1, null, { "c": null, "d": 2.500000 } ] })");
}

// The old b is replaced as a whole and goes to the end, d is appended, and the null n is skipped;
// a and c stay in front.
TEST_F(JsonTest, MergeCopiesAndMovesMergedMembersToTheEnd) {
  JsonObject target(Json(R"({"a": 1, "b": 2, "c": 3})"));
  JsonObject source(Json(R"({"b": {"x": 1}, "n": null, "d": 4})"));
  target.Merge(source);
  EXPECT_EQ(target.ToJsonString(), R"({ "a": 1, "c": 3, "b": { "x": 1 }, "d": 4 })");
  EXPECT_NE(target.GetRaw("b"), source.GetRaw("b"));  // a deep copy

  // Moving a, c, b and d to the end once each restores the same order. A loop over the live list
  // would meet the moved members again.
  target.Merge(target);  // into itself: every member moves once
  EXPECT_EQ(target.ToJsonString(), R"({ "a": 1, "c": 3, "b": { "x": 1 }, "d": 4 })");
}

// Keys sort by byte value, so "B" comes before "a". The null member is left out but the empty
// string stays; strings appear without quotes and other values as compact text.
TEST_F(JsonTest, ToStringMapOrdersByKey) {
  JsonObject object(Json(R"({"b": "x", "a": 1, "c": null, "B": [1], "d": "", "e": 0.5})"));
  std::map<std::string, std::string> expected{{"B", "[ 1 ]"}, {"a", "1"}, {"b", "x"}, {"d", ""}, {"e", "0.500000"}};
  EXPECT_EQ(object.ToStringMap(), expected);
}

// A null value is refused by Add, yet a parsed array may contain one.
TEST_F(JsonTest, ArrayElements) {
  JsonArray array(std::vector<std::string>{"a", "b"});
  EXPECT_EQ(array.ToJsonString(), R"([ "a", "b" ])");
  EXPECT_FALSE(array.Add(Json()));
  EXPECT_TRUE(array.Add(Json("{}")));
  JsonArray with_null(Json("[null, 1]"));
  EXPECT_TRUE(array.Add(with_null));
  // "a", "b", the object and the array: `with_null` counts as one element and is not spliced in.
  EXPECT_EQ(array.Size(), 4u);
  EXPECT_EQ(array.GetType(2), JsonType::kObject);
  // Past the end GetType and GetRaw answer as for null, while operator[] throws.
  EXPECT_EQ(array.GetType(4), JsonType::kNull);
  EXPECT_EQ(array.GetRaw(4), nullptr);
  EXPECT_EQ(array[1].AsString(), "b");
  EXPECT_TRUE(array[3].IsSame(with_null));
  // Unlike a null member of an object, a null element is returned and does not throw.
  EXPECT_TRUE(with_null[0].IsNull());
  EXPECT_EQ(Thrown<std::out_of_range>([&] { (void)array[4]; }), "JsonArray out of range!");

  JsonObject object;
  object.SetStringList("list", {"x", "y/z"});
  EXPECT_EQ(object.ToJsonString(), R"({ "list": [ "x", "y\/z" ] })");
}

}  // namespace
}  // namespace LURNA
