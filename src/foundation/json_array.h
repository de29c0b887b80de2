#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/json.h"

namespace LURNA {

// A JSON array. Elements that are JSON null count as absent for the
// getters, like an index at or past the end. Getters never throw and leave
// the out-parameter as it was when they return false.
//
// Assignment through a Json& or LoadFromFile may leave something other than
// an array here; the array operations then see size 0 and append nothing.
//
// Not thread-safe; see Json.
class JsonArray : public Json {
 public:
  // A new empty array.
  JsonArray();
  JsonArray(const JsonArray& other) = default;
  // Shares `value` when it is an array; a new empty array otherwise.
  JsonArray(const Json& value);  // NOLINT(google-explicit-constructor)
  // A new array of the strings, in order.
  explicit JsonArray(const std::vector<std::string>& strings);
  ~JsonArray() override = default;

  // Shares; a null source makes this null.
  JsonArray& operator=(const JsonArray& other) = default;
  // Throws JsonException("NOT JsonArray") unless `value` is an array.
  JsonArray& operator=(const Json& value);

  [[nodiscard]] unsigned Size() const;
  // kNull when absent.
  [[nodiscard]] JsonType GetType(unsigned index) const;
  // The element's json-c value, borrowed; nullptr when absent.
  [[nodiscard]] json_object* GetRaw(unsigned index) const;

  // As JsonObject::GetInt and GetUInt.
  bool GetInt(unsigned index, int& out) const;
  bool GetUInt(unsigned index, unsigned& out) const;
  // Any non-null element by json-c's 64-bit reading: doubles truncated,
  // booleans 0 or 1, strings read as a number (0 when not one), objects
  // and arrays 0.
  bool GetInt64(unsigned index, int64_t& out) const;
  // GetInt64's reading, reinterpreted.
  bool GetUInt64(unsigned index, uint64_t& out) const;
  // Double elements only.
  bool GetDouble(unsigned index, double& out) const;
  // Boolean elements only.
  bool GetBool(unsigned index, bool& out) const;
  // A string element; an empty one empties `out`.
  bool GetString(unsigned index, std::string& out) const;
  bool Get(unsigned index, Json& out) const;
  bool GetObject(unsigned index, JsonObject& out) const;
  bool GetArray(unsigned index, JsonArray& out) const;

  // The element, shared (null for a JSON null element). Throws
  // std::out_of_range("JsonArray out of range!") at or past Size().
  Json operator[](unsigned index) const;

  // Appends `value`, shared; false (nothing appended) for the null value.
  bool Add(const Json& value);
  // The rest return false only when this holds no array.
  bool AddInt(int value);
  bool AddInt64(int64_t value);
  // Unsigned values are stored as for JsonObject::SetUInt and SetUInt64.
  bool AddUInt(unsigned value);
  bool AddUInt64(uint64_t value);
  bool AddDouble(double value);
  bool AddBool(bool value);
  bool AddString(const std::string& value);
  // A `length` of 0 or less takes the whole C string.
  bool AddString(const char* value, int length);

 private:
  // The held array, or nullptr.
  [[nodiscard]] json_object* array() const;
  // Appends `value`, taking over its reference.
  bool Append(json_object* value);
};

}  // namespace LURNA
