#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "foundation/json_exception.h"

struct json_object;

namespace LURNA {

class JsonArray;
class JsonObject;

// json-c's own type numbering.
enum class JsonType : int {
  kNull = 0,  // also for no value at all
  kBoolean = 1,
  kDouble = 2,
  kInt = 3,  // 64-bit integer
  kObject = 4,
  kArray = 5,
  kString = 6,
};

// Tag for the constructors that take over the caller's reference to a raw
// json-c value instead of taking a further one.
struct AdoptRaw {};

// A JSON value of any type, or none (the null value). Copies share the value
// through json-c's reference count; only Clone copies content.
//
// Not thread-safe: neither the wrapper nor json-c locks, and even printing
// writes into the value's own buffer. Code that hands a Json to another
// thread hands it the same value, so the two must not use it at once.
//
// Including this header also brings in JsonObject and JsonArray.
class Json {
 public:
  Json() = default;
  Json(const Json& other);
  // Takes over `value`'s reference (nullptr gives the null value).
  Json(json_object* value, AdoptRaw);
  // Parse JSON text. A null pointer or an empty std::string gives the null
  // value silently; text that does not parse gives the null value and an
  // ERROR line. Never throw.
  explicit Json(const char* text);
  explicit Json(const std::string& text);
  virtual ~Json();

  // As Json(text) without the ERROR line, for text that may hold a
  // credential under a plain name; the caller reports a failure itself.
  [[nodiscard]] static Json ParseQuietly(const std::string& text);
  // A Json sharing `value` (a further reference is taken).
  [[nodiscard]] static Json Share(json_object* value);

  // Shares the other's value; assigning the null value makes this null.
  Json& operator=(const Json& other);
  // Replace the value with a new one of the matching JSON type.
  Json& operator=(int value);
  Json& operator=(int64_t value);
  Json& operator=(float value);
  Json& operator=(double value);
  Json& operator=(bool value);
  Json& operator=(const std::string& value);
  // Would silently pick the bool overload.
  Json& operator=(const char*) = delete;

  // A deep copy. Members and elements whose value is JSON null are left out.
  [[nodiscard]] virtual Json Clone() const;
  // The indented form: objects and arrays one member or element a line,
  // (level + 1) * indent_width spaces deep, empty ones as {} and []; other
  // values in their compact form. No line end after the last line.
  virtual void Print(std::ostream& os, int level, int indent_width) const;

  [[nodiscard]] JsonType GetType() const;
  [[nodiscard]] bool IsNull() const { return value_ == nullptr; }
  [[nodiscard]] bool IsObject() const { return GetType() == JsonType::kObject; }
  [[nodiscard]] bool IsArray() const { return GetType() == JsonType::kArray; }
  [[nodiscard]] bool IsString() const { return GetType() == JsonType::kString; }
  [[nodiscard]] bool IsInt() const { return GetType() == JsonType::kInt; }
  [[nodiscard]] bool IsDouble() const { return GetType() == JsonType::kDouble; }
  [[nodiscard]] bool IsBool() const { return GetType() == JsonType::kBoolean; }

  // json-c's readings of any value; -1 and -1.0 for the null value.
  [[nodiscard]] int64_t AsInt64() const;
  [[nodiscard]] double AsDouble() const;
  // True only for the boolean true.
  [[nodiscard]] bool AsBool() const;
  // A string's own text; the compact JSON text of any other value; "null".
  [[nodiscard]] std::string AsString() const;
  // The compact JSON text ("null" for the null value): the wire form.
  [[nodiscard]] std::string ToJsonString() const;
  // ToJsonString's pretty sibling: Print(os, 0, 2) and one line end.
  [[nodiscard]] std::string ToPrettyString() const;
  // Throw JsonException("Invalid type!") unless the value has that type.
  [[nodiscard]] JsonObject AsObject() const;
  [[nodiscard]] JsonArray AsArray() const;

  // The held json-c value, borrowed; nullptr for the null value.
  [[nodiscard]] json_object* Raw() const { return value_; }
  // Both hold the very same json-c value.
  [[nodiscard]] bool IsSame(const Json& other) const { return value_ == other.value_; }

  // Int to int, float and double to double, text to string values only.
  // A bool also matches an int (non-zero is true) and a string ("true").
  bool operator==(int value) const;
  bool operator==(float value) const;
  bool operator==(double value) const;
  bool operator==(const std::string& value) const;
  bool operator==(bool value) const;
  bool operator==(const char*) const = delete;

  // False for an empty path or a path that does not exist (no log). When
  // the file cannot be read or parsed: an ERROR line and false, the held
  // value unchanged. Otherwise this holds the file's value, of any type.
  bool LoadFromFile(const std::string& path);
  // Writes ToPrettyString to a new owner-only file beside `path` and
  // renames it over `path`. False (the old file untouched) when anything
  // fails.
  [[nodiscard]] bool SaveToFile(const std::string& path) const;

 protected:
  // Replaces the held value by `value`, taking over its reference.
  void Reset(json_object* value);
  // Holds `value` too (one more reference), unless it holds it already.
  void ShareRaw(json_object* value);

  // The readers fill an out-parameter of the other class in place.
  friend class JsonArray;
  friend class JsonObject;

 private:
  json_object* value_ = nullptr;  // one reference held, or nullptr
};

}  // namespace LURNA

#include "foundation/json_array.h"   // IWYU pragma: export
#include "foundation/json_object.h"  // IWYU pragma: export
