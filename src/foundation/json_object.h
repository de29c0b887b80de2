#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/json.h"

namespace LURNA {

// A member name as the readers take it: from a literal or a std::string
// without a copy. Borrowed; valid for the call it is passed to.
class JsonKey {
 public:
  JsonKey(const char* key) : key_(key) {}                // NOLINT(google-explicit-constructor)
  JsonKey(const std::string& key) : key_(key.c_str()) {}  // NOLINT(google-explicit-constructor)
  [[nodiscard]] const char* c_str() const { return key_; }

 private:
  const char* key_;
};

// A JSON object with typed getters and setters by key. Members keep their
// insertion order; setting a key that exists removes the old member and
// appends the new one at the end. A member whose value is JSON null counts
// as absent everywhere except Keys.
//
// Getters never throw: on false (member absent, null, or of a type the
// getter does not accept) the out-parameter is left as it was. Numbers
// stored as strings are read the way strtol/strtoul/strtoll/strtoull of the
// getter's width read them, so any string value succeeds.
//
// Assignment through a Json& or LoadFromFile may leave something other than
// an object here; the member operations then see no members and set none.
//
// Not thread-safe; see Json.
class JsonObject : public Json {
 public:
  // A new empty object.
  JsonObject();
  JsonObject(const JsonObject& other) = default;
  // Shares `value` when it is an object; a new empty object otherwise.
  JsonObject(const Json& value);  // NOLINT(google-explicit-constructor)
  // Takes over `value`'s reference when it is an object; otherwise drops
  // it and holds a new empty object.
  JsonObject(json_object* value, AdoptRaw);
  ~JsonObject() override = default;

  JsonObject& operator=(const JsonObject& other) = default;
  // Throws JsonException("NOT JsonObject!") unless `value` is an object.
  JsonObject& operator=(const Json& value);

  [[nodiscard]] bool HasKey(JsonKey key) const;
  void Remove(const std::string& key);
  // kNull when absent.
  [[nodiscard]] JsonType GetType(JsonKey key) const;
  // The member's json-c value, borrowed; nullptr when absent.
  [[nodiscard]] json_object* GetRaw(JsonKey key) const;

  // The int value clamped to 32 bits; a string as strtol would read it.
  bool GetInt(JsonKey key, int& out) const;
  // The clamped 32-bit int value reinterpreted; a string as 32-bit strtoul.
  bool GetUInt(JsonKey key, unsigned& out) const;
  bool GetInt64(JsonKey key, int64_t& out) const;
  bool GetUInt64(JsonKey key, uint64_t& out) const;
  // A double value, or an int value converted.
  bool GetDouble(JsonKey key, double& out) const;
  // A boolean value, or an int value (true when not 0).
  bool GetBool(JsonKey key, bool& out) const;
  // A string value; an empty string returns true and leaves `out` as it was.
  bool GetString(JsonKey key, std::string& out) const;
  // Any non-null value, shared.
  bool Get(JsonKey key, Json& out) const;
  bool GetObject(JsonKey key, JsonObject& out) const;
  bool GetArray(JsonKey key, JsonArray& out) const;

  // The member, shared. Throws KeyNotFound when absent.
  Json operator[](const std::string& key) const;
  // The member, shared; an absent member is first added as "".
  Json GetOrAdd(const std::string& key);

  void SetInt(const std::string& key, int value);
  void SetInt64(const std::string& key, int64_t value);
  // Stored as an int.
  void SetUInt(const std::string& key, unsigned value);
  // Stored as an int below 2^63, as a string of its digits from 2^63 up.
  void SetUInt64(const std::string& key, uint64_t value);
  void SetDouble(const std::string& key, double value);
  void SetBool(const std::string& key, bool value);
  void SetString(const std::string& key, const std::string& value);
  // A `length` of 0 or less takes the whole C string.
  void SetString(const std::string& key, const char* value, int length);
  // The member shares `value`; the null value stores JSON null.
  void Set(const std::string& key, const Json& value);
  void SetStringList(const std::string& key, const std::vector<std::string>& values);

  // Sets a deep copy of every non-null member of `source`, in its order;
  // members that `source` lacks stay where they are.
  void Merge(const JsonObject& source);
  // When `source` has `source_key`, `destination`'s `destination_key`
  // shares its value and the result is true.
  static bool CopyKey(JsonObject& destination, const std::string& destination_key, const JsonObject& source,
                      const std::string& source_key);

  // Every non-null member: strings as their text, other values as compact
  // JSON text. Ordered by key, whatever the object's order.
  [[nodiscard]] std::map<std::string, std::string> ToStringMap() const;
  // All member names in object order.
  [[nodiscard]] std::vector<std::string> Keys() const;

 private:
  // The held object, or nullptr when a base-class assignment or a load left
  // a value of another type here.
  [[nodiscard]] json_object* object() const;
  // Removes `key` and appends it with `value`, taking over its reference.
  void Put(const std::string& key, json_object* value);
};

}  // namespace LURNA
