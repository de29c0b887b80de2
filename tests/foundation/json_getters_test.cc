/*
 * Pins down how the getters and setters of JsonObject and JsonArray convert between JSON and C++
 * types. Each getter row is read once as a member and once as an array element, because the two do
 * not always agree. ReadAs turns the outcome into text, so one table can hold results of every
 * type; the setter table compares the stored JSON text in the same way. The remaining tests cover
 * sharing and reading back unsigned values.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <type_traits>

#include "foundation/json.h"

namespace LURNA {
namespace {

// Selects a row's getter in Read. Its number appears in the trace of a failing row: 0 is kInt and
// 9 is kGetArray.
enum class Getter { kInt, kUInt, kInt64, kUInt64, kDouble, kBool, kString, kGet, kGetObject, kGetArray };

// Every getter has its own out-parameter type, so the type picks the getter.
template <typename C, typename K> bool Call(const C& c, K k, int& out) { return c.GetInt(k, out); }
template <typename C, typename K> bool Call(const C& c, K k, unsigned& out) { return c.GetUInt(k, out); }
template <typename C, typename K> bool Call(const C& c, K k, int64_t& out) { return c.GetInt64(k, out); }
template <typename C, typename K> bool Call(const C& c, K k, uint64_t& out) { return c.GetUInt64(k, out); }
template <typename C, typename K> bool Call(const C& c, K k, double& out) { return c.GetDouble(k, out); }
template <typename C, typename K> bool Call(const C& c, K k, bool& out) { return c.GetBool(k, out); }
template <typename C, typename K> bool Call(const C& c, K k, std::string& out) { return c.GetString(k, out); }
template <typename C, typename K> bool Call(const C& c, K k, Json& out) { return c.Get(k, out); }
// JsonObject and JsonArray derive from Json, but their exact overloads win over the Json& one, so
// GetObject and GetArray are really called.
template <typename C, typename K> bool Call(const C& c, K k, JsonObject& out) { return c.GetObject(k, out); }
template <typename C, typename K> bool Call(const C& c, K k, JsonArray& out) { return c.GetArray(k, out); }

template <typename T>
std::string Text(const T& value) {
  // Json types give their compact text. The branch not taken is not instantiated, so those types
  // need no stream operator.
  if constexpr (std::is_base_of_v<Json, T>) {
    return value.ToJsonString();
  } else {
    std::ostringstream os;
    // Without boolalpha a bool would print as 1 or 0. Doubles print in the stream's short form, so
    // the table has 1.5 here and not the JSON text 1.500000.
    os << std::boolalpha << value;
    return os.str();
  }
}

// What a getter returned, as text: the out-parameter after a true result;
// kUntouched after false when the out-parameter kept its starting value.
constexpr const char* kUntouched = "(false)";

// The type of `out` picks the getter and its value is the starting value. A getter that returns
// false but still changes it gives a text that matches no row, so such a write fails the test.
template <typename C, typename K, typename T>
std::string ReadAs(const C& c, K key, T out) {
  std::string before = Text(out);
  bool ok = Call(c, key, out);
  std::string after = Text(out);
  if (ok) return after;
  return after == before ? kUntouched : "(false, but changed to " + after + ")";
}

template <typename C, typename K>
std::string Read(const C& c, K key, Getter getter) {
  switch (getter) {
    // The numeric starting values, such as -7 here, are no row's expected result. A getter that
    // returns true without storing anything is therefore noticed.
    case Getter::kInt: return ReadAs(c, key, int{-7});
    case Getter::kUInt: return ReadAs(c, key, unsigned{7});
    case Getter::kInt64: return ReadAs(c, key, int64_t{-7});
    case Getter::kUInt64: return ReadAs(c, key, uint64_t{7});
    case Getter::kDouble: return ReadAs(c, key, -7.25);
    case Getter::kBool: return ReadAs(c, key, false);
    // "old" is also the expected result for an empty string member: GetString on an object then
    // returns true but leaves the out-parameter alone, while the array getter stores the empty
    // text.
    case Getter::kString: return ReadAs(c, key, std::string("old"));
    case Getter::kGet: return ReadAs(c, key, Json());
    case Getter::kGetObject: return ReadAs(c, key, JsonObject());
    case Getter::kGetArray: return ReadAs(c, key, JsonArray());
  }
  // Not reached for the enumerators above.
  return "";
}

// One conversion with separate expectations for both containers. For example, 1.9 read as int64 is
// refused from an object but truncated to 1 from an array.
struct GetterCase {
  const char* value;  // JSON text of the member / element; nullptr: absent
  Getter getter;
  const char* from_object;
  const char* from_array;
};

const char* kF = kUntouched;

// Integers outside the int range are clamped: 4000000000 gives 2147483647, also through GetUInt,
// while -1 wraps to 4294967295. Strings are read up to the first character that does not fit, so
// "12abc" gives 12 and "abc" gives 0 with a true result. For uint64 the text
// "18446744073709551615" comes back whole from an object, but is clamped to 9223372036854775807
// from an array. A null or absent value makes every getter tried on it return false.
const GetterCase kGetterCases[] = {
    {"7", Getter::kInt, "7", "7"},
    {"4000000000", Getter::kInt, "2147483647", "2147483647"},
    {"-4000000000", Getter::kInt, "-2147483648", "-2147483648"},
    {R"("12abc")", Getter::kInt, "12", "12"},
    {R"("abc")", Getter::kInt, "0", "0"},
    {R"(" \t-42")", Getter::kInt, "-42", "-42"},
    {R"("99999999999")", Getter::kInt, "2147483647", "2147483647"},
    {R"("-99999999999")", Getter::kInt, "-2147483648", "-2147483648"},
    {R"("0x10")", Getter::kInt, "0", "0"},
    {"1.5", Getter::kInt, kF, kF},
    {"true", Getter::kInt, kF, kF},
    {"null", Getter::kInt, kF, kF},
    {nullptr, Getter::kInt, kF, kF},
    {"{}", Getter::kInt, kF, kF},

    {"4000000000", Getter::kUInt, "2147483647", "2147483647"},
    {"-1", Getter::kUInt, "4294967295", "4294967295"},
    {R"("-1")", Getter::kUInt, "4294967295", "4294967295"},
    {R"("4294967296")", Getter::kUInt, "4294967295", "4294967295"},
    {R"("+5x")", Getter::kUInt, "5", "5"},
    {"2.5", Getter::kUInt, kF, kF},

    {"4000000000", Getter::kInt64, "4000000000", "4000000000"},
    {R"("-9223372036854775809")", Getter::kInt64, "-9223372036854775808", "-9223372036854775808"},
    {R"("12abc")", Getter::kInt64, "12", "12"},
    {R"("abc")", Getter::kInt64, "0", "0"},
    {"1.9", Getter::kInt64, kF, "1"},
    {"-1.9", Getter::kInt64, kF, "-1"},
    {"true", Getter::kInt64, kF, "1"},
    {"{}", Getter::kInt64, kF, "0"},
    {"[1]", Getter::kInt64, kF, "0"},
    {"null", Getter::kInt64, kF, kF},
    {nullptr, Getter::kInt64, kF, kF},

    {"-1", Getter::kUInt64, "18446744073709551615", "18446744073709551615"},
    {R"("-1")", Getter::kUInt64, "18446744073709551615", "18446744073709551615"},
    {R"("18446744073709551615")", Getter::kUInt64, "18446744073709551615", "9223372036854775807"},
    {R"("99999999999999999999")", Getter::kUInt64, "18446744073709551615", "9223372036854775807"},
    {"2.5", Getter::kUInt64, kF, "2"},
    {"false", Getter::kUInt64, kF, "0"},

    {"1.5", Getter::kDouble, "1.5", "1.5"},
    {"3", Getter::kDouble, "3", kF},
    {R"("1.5")", Getter::kDouble, kF, kF},
    {"true", Getter::kDouble, kF, kF},

    {"true", Getter::kBool, "true", "true"},
    {"2", Getter::kBool, "true", kF},
    {"0", Getter::kBool, "false", kF},
    {R"("true")", Getter::kBool, kF, kF},
    {"1.0", Getter::kBool, kF, kF},

    {R"("x")", Getter::kString, "x", "x"},
    {R"("")", Getter::kString, "old", ""},
    {"5", Getter::kString, kF, kF},
    {"null", Getter::kString, kF, kF},

    {"5", Getter::kGet, "5", "5"},
    {R"({ "a": [ 1 ] })", Getter::kGet, R"({ "a": [ 1 ] })", R"({ "a": [ 1 ] })"},
    {"null", Getter::kGet, kF, kF},
    {nullptr, Getter::kGet, kF, kF},

    {R"({"a":1})", Getter::kGetObject, R"({ "a": 1 })", R"({ "a": 1 })"},
    {"[1]", Getter::kGetObject, kF, kF},
    {"null", Getter::kGetObject, kF, kF},

    {"[1]", Getter::kGetArray, "[ 1 ]", "[ 1 ]"},
    {"{}", Getter::kGetArray, kF, kF},
    {R"("[1]")", Getter::kGetArray, kF, kF},
};

// Puts each value into an object under "k" and into an array at index 0. The row 1.9 with kInt64
// builds { "other": 1, "k": 1.9 }, expecting "(false)", and [1.9], expecting "1".
TEST(JsonGettersTest, ConversionTable) {
  for (const GetterCase& c : kGetterCases) {
    std::string value = c.value == nullptr ? "absent" : c.value;
    SCOPED_TRACE("value " + value + ", getter " + std::to_string(static_cast<int>(c.getter)));
    JsonObject object(Json(c.value == nullptr ? std::string(R"({ "other": 1 })") : R"({ "other": 1, "k": )" + value + "}"));
    // An absent value becomes an empty array, so index 0 lies past its end.
    JsonArray array(Json(c.value == nullptr ? std::string("[]") : "[" + value + "]"));
    // Guards the rows that expect false: a table value that broke the assembled text would leave
    // an object without members, and those rows would pass for the wrong reason.
    ASSERT_EQ(object.HasKey("other"), true);
    EXPECT_EQ(Read(object, std::string("k"), c.getter), c.from_object);
    EXPECT_EQ(Read(array, 0u, c.getter), c.from_array);
  }
}

// GetObject and GetArray hand out the stored value and not a copy, so changes made through `inner`
// and `list` must show in the text of `object`.
TEST(JsonGettersTest, SharedResultsAreTheMemberItself) {
  JsonObject object(Json(R"({ "inner": { "a": 1 }, "list": [ 1 ] })"));
  JsonObject inner;
  ASSERT_TRUE(object.GetObject("inner", inner));
  inner.SetInt("b", 2);
  JsonArray list;
  ASSERT_TRUE(object.GetArray("list", list));
  list.AddInt(2);
  EXPECT_EQ(object.ToJsonString(), R"({ "inner": { "a": 1, "b": 2 }, "list": [ 1, 2 ] })");
}

// The same value stored through an object setter and an array adder; both must give the same text.
// The lambdas capture nothing, so they convert to plain function pointers.
struct SetterCase {
  const char* name;
  void (*set)(JsonObject&);
  void (*add)(JsonArray&);
  const char* text;  // the stored value's compact text
};

const SetterCase kSetterCases[] = {
    {"int", [](JsonObject& o) { o.SetInt("k", -5); }, [](JsonArray& a) { a.AddInt(-5); }, "-5"},
    {"int64", [](JsonObject& o) { o.SetInt64("k", INT64_MIN); }, [](JsonArray& a) { a.AddInt64(INT64_MIN); },
     "-9223372036854775808"},
    {"uint 2^31", [](JsonObject& o) { o.SetUInt("k", 2147483648u); }, [](JsonArray& a) { a.AddUInt(2147483648u); },
     "2147483648"},
    {"uint max", [](JsonObject& o) { o.SetUInt("k", 4294967295u); }, [](JsonArray& a) { a.AddUInt(4294967295u); },
     "4294967295"},
    {"uint64 2^63-1", [](JsonObject& o) { o.SetUInt64("k", 9223372036854775807ull); },
     [](JsonArray& a) { a.AddUInt64(9223372036854775807ull); }, "9223372036854775807"},
    {"uint64 2^63", [](JsonObject& o) { o.SetUInt64("k", 9223372036854775808ull); },
     [](JsonArray& a) { a.AddUInt64(9223372036854775808ull); }, R"("9223372036854775808")"},
    {"double", [](JsonObject& o) { o.SetDouble("k", 1.5); }, [](JsonArray& a) { a.AddDouble(1.5); }, "1.500000"},
    {"bool", [](JsonObject& o) { o.SetBool("k", false); }, [](JsonArray& a) { a.AddBool(false); }, "false"},
    {"string", [](JsonObject& o) { o.SetString("k", std::string("a\0b", 3)); },
     [](JsonArray& a) { a.AddString(std::string("a\0b", 3)); }, R"("a\u0000b")"},
    {"c string whole", [](JsonObject& o) { o.SetString("k", "abc", 0); }, [](JsonArray& a) { a.AddString("abc", -1); },
     R"("abc")"},
    {"c string length", [](JsonObject& o) { o.SetString("k", "abc", 2); }, [](JsonArray& a) { a.AddString("abc", 2); },
     R"("ab")"},
    {"c string null", [](JsonObject& o) { o.SetString("k", nullptr, 0); }, [](JsonArray& a) { a.AddString(nullptr, 0); },
     R"("")"},
};

TEST(JsonSettersTest, StoredForms) {
  for (const SetterCase& c : kSetterCases) {
    SCOPED_TRACE(c.name);
    JsonObject object;
    c.set(object);
    // The expected text is the compact form around the one value: { "k": -5 } for the object and [
    // -5 ] for the array.
    EXPECT_EQ(object.ToJsonString(), std::string("{ \"k\": ") + c.text + " }");
    JsonArray array;
    c.add(array);
    EXPECT_EQ(array.ToJsonString(), std::string("[ ") + c.text + " ]");
  }
}

// A value above the int64 range is stored as a string, yet GetUInt64 must return the number again.
TEST(JsonSettersTest, UnsignedValuesReadBack) {
  JsonObject object;
  object.SetUInt64("big", 9223372036854775808ull);
  uint64_t big = 0;
  ASSERT_TRUE(object.GetUInt64("big", big));
  EXPECT_EQ(big, 9223372036854775808ull);
  EXPECT_EQ(object.GetType("big"), JsonType::kString);

  object.SetUInt("u", 4000000000u);
  unsigned u = 0;
  ASSERT_TRUE(object.GetUInt("u", u));
  EXPECT_EQ(u, 2147483647u);  // read through the clamped 32-bit reading
  uint64_t u64 = 0;
  ASSERT_TRUE(object.GetUInt64("u", u64));
  // The stored number is intact; only the reading through GetUInt clamps it.
  EXPECT_EQ(u64, 4000000000u);
}

}  // namespace
}  // namespace LURNA
