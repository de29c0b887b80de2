/*
 * Gives keyed access on top of the shared json-c value that Json holds. Lookups go through GetRaw,
 * which borrows a member, and the typed getters then convert it or share it. Setters create a
 * value, or take a further reference to one, and pass it to Put, the one place where members are
 * stored. Object and array members are shared rather than copied, so a change inside one is seen
 * by its other holders; Merge is the exception and stores clones.
 */
#include "foundation/json_object.h"

#include <json-c/json.h>

#include <cstdint>
#include <string>
#include <utility>

#include "foundation/json_conversions.h"
#include "foundation/json_text.h"

namespace LURNA {

JsonObject::JsonObject() : Json(json_object_new_object(), AdoptRaw{}) {}

// A value of another type is not an error here, unlike in the assignment operator; it is replaced
// by a new empty object.
JsonObject::JsonObject(const Json& value) : Json(value.IsObject() ? value : JsonObject()) {}

JsonObject::JsonObject(json_object* value, AdoptRaw) : Json(value, AdoptRaw{}) {
  // Reset also releases the adopted reference when it is of the wrong type, so the caller has
  // nothing left to free in either case.
  if (!json_object_is_type(value, json_type_object)) Reset(json_object_new_object());
}

JsonObject& JsonObject::operator=(const Json& value) {
  // Throws before touching the held value, so a failed assignment changes nothing.
  if (!value.IsObject()) throw JsonException("NOT JsonObject!");
  Json::operator=(value);
  return *this;
}

json_object* JsonObject::object() const {
  return json_object_is_type(Raw(), json_type_object) ? Raw() : nullptr;
}

json_object* JsonObject::GetRaw(JsonKey key) const {
  // get_ex answers false for a held value that is not an object.
  json_object* value = nullptr;
  // `value` stays nullptr for a missing key and is also nullptr for a JSON null member, so callers
  // see both as absent.
  json_object_object_get_ex(Raw(), key.c_str(), &value);
  return value;
}

bool JsonObject::HasKey(JsonKey key) const { return GetRaw(key) != nullptr; }

void JsonObject::Remove(const std::string& key) {
  // Drops only the object's own reference, so a Json that shares the member keeps it alive.
  if (json_object* object = this->object()) json_object_object_del(object, key.c_str());
}

JsonType JsonObject::GetType(JsonKey key) const {
  return static_cast<JsonType>(json_object_get_type(GetRaw(key)));
}

bool JsonObject::GetInt(JsonKey key, int& out) const {
  return json_conversions::ReadInt(GetRaw(key), out);
}

bool JsonObject::GetUInt(JsonKey key, unsigned& out) const {
  return json_conversions::ReadUInt(GetRaw(key), out);
}

bool JsonObject::GetInt64(JsonKey key, int64_t& out) const {
  return json_conversions::ReadInt64(GetRaw(key), out);
}

bool JsonObject::GetUInt64(JsonKey key, uint64_t& out) const {
  return json_conversions::ReadUInt64(GetRaw(key), out);
}

bool JsonObject::GetDouble(JsonKey key, double& out) const {
  json_object* value = GetRaw(key);
  // Integers count as doubles here, since a whole number is often written without a fraction: 3
  // gives 3.0.
  if (!json_object_is_type(value, json_type_double) && !json_object_is_type(value, json_type_int)) return false;
  out = json_object_get_double(value);
  return true;
}

bool JsonObject::GetBool(JsonKey key, bool& out) const {
  json_object* value = GetRaw(key);
  if (json_object_is_type(value, json_type_boolean)) {
    out = json_object_get_boolean(value);
  } else if (json_object_is_type(value, json_type_int)) {
    // Any non-zero integer is true, negative ones included; the string "true" is refused.
    out = json_object_get_int64(value) != 0;
  } else {
    return false;
  }
  return true;
}

bool JsonObject::GetString(JsonKey key, std::string& out) const {
  json_object* value = GetRaw(key);
  // The length is 0 for values of other types too; only then ask the type.
  int length = json_object_get_string_len(value);
  // An empty string returns true but leaves `out` as it was, while JsonArray::GetString empties
  // it. A default placed in `out` beforehand therefore survives an empty member.
  if (length == 0) return json_object_is_type(value, json_type_string);
  out.assign(json_object_get_string(value), static_cast<size_t>(length));
  return true;
}

bool JsonObject::Get(JsonKey key, Json& out) const {
  json_object* value = GetRaw(key);
  if (value == nullptr) return false;
  // Shares the member and takes any type except JSON null.
  out = Json::Share(value);
  return true;
}

bool JsonObject::GetObject(JsonKey key, JsonObject& out) const {
  json_object* value = GetRaw(key);
  if (!json_object_is_type(value, json_type_object)) return false;
  // Setting a member on `out` changes this object too, as both hold the same json-c object.
  out.ShareRaw(value);
  return true;
}

bool JsonObject::GetArray(JsonKey key, JsonArray& out) const {
  json_object* value = GetRaw(key);
  if (!json_object_is_type(value, json_type_array)) return false;
  out.ShareRaw(value);
  return true;
}

Json JsonObject::operator[](const std::string& key) const {
  json_object* value = GetRaw(key);
  // A JSON null member throws as well, because GetRaw does not tell it from a missing one.
  if (value == nullptr) throw KeyNotFound(key);
  return Json::Share(value);
}

// Adds an empty string when the key is absent or JSON null. The result shares the member, but
// assigning to it only makes that Json hold something else; to change the member, use a setter.
Json JsonObject::GetOrAdd(const std::string& key) {
  if (!HasKey(key)) SetString(key, std::string());
  return Json::Share(GetRaw(key));
}

// Takes over the reference to `value` and releases it when no object is held, so callers never
// clean up. A nullptr `value` is stored as JSON null.
void JsonObject::Put(const std::string& key, json_object* value) {
  json_object* object = this->object();
  if (object == nullptr) {
    json_object_put(value);
    return;
  }
  // json-c would replace the value in place; a set member moves to the end.
  json_object_object_del(object, key.c_str());
  // The flag makes json-c skip its search for an existing key, which is valid only because the key
  // was just deleted; otherwise the object could hold it twice. Setting "a" to 3 in {"a":1,"b":2}
  // gives {"b":2,"a":3}.
  json_object_object_add_ex(object, key.c_str(), value, JSON_C_OBJECT_ADD_KEY_IS_NEW);
}

void JsonObject::SetInt(const std::string& key, int value) { Put(key, json_object_new_int(value)); }

void JsonObject::SetInt64(const std::string& key, int64_t value) { Put(key, json_object_new_int64(value)); }

// The 64-bit integer keeps values above 2147483647 positive.
void JsonObject::SetUInt(const std::string& key, unsigned value) { Put(key, json_object_new_int64(value)); }

void JsonObject::SetUInt64(const std::string& key, uint64_t value) { Put(key, json_conversions::NewUInt64(value)); }

void JsonObject::SetDouble(const std::string& key, double value) { Put(key, json_object_new_double(value)); }

void JsonObject::SetBool(const std::string& key, bool value) { Put(key, json_object_new_boolean(value)); }

void JsonObject::SetString(const std::string& key, const std::string& value) {
  Put(key, json_object_new_string_len(value.data(), static_cast<int>(value.size())));
}

void JsonObject::SetString(const std::string& key, const char* value, int length) {
  Put(key, json_conversions::NewString(value, length));
}

void JsonObject::Set(const std::string& key, const Json& value) {
  // The new reference is taken before the old member goes, which may hold it.
  Put(key, json_object_get(value.Raw()));
}

void JsonObject::SetStringList(const std::string& key, const std::vector<std::string>& values) {
  // The temporary array and the object share one json-c array; when the temporary dies, the
  // object's reference remains.
  Set(key, JsonArray(values));
}

// Works on the top level only: a nested object replaces the old member whole. JSON null members of
// the source are skipped and do not erase anything, so merging {"a":5,"c":null} into {"a":1,"b":2}
// gives {"b":2,"a":5}.
void JsonObject::Merge(const JsonObject& source) {
  json_object* from = source.object();
  if (from == nullptr) return;
  // Copy first: merging an object into itself must not walk the members it moves.
  std::vector<std::pair<std::string, Json>> copies;
  json_object_object_foreach(from, key, member) {
    if (member != nullptr) copies.emplace_back(key, Json::Share(member).Clone());
  }
  // Set takes its own reference to each clone, so the clones outlive the vector.
  for (const auto& [key, copy] : copies) Set(key, copy);
}

bool JsonObject::CopyKey(JsonObject& destination, const std::string& destination_key, const JsonObject& source,
                         const std::string& source_key) {
  json_object* value = source.GetRaw(source_key);
  if (value == nullptr) return false;
  // The member is shared, not cloned. Its extra reference is taken before Put deletes the
  // destination key, so copying a key onto itself works.
  destination.Put(destination_key, json_object_get(value));
  return true;
}

// Strings go in without quotes and other types as compact JSON: {"a":"x","b":[1],"c":null} gives a
// = x and b = [1], with c left out. The map sorts by key, so the member order is lost.
std::map<std::string, std::string> JsonObject::ToStringMap() const {
  std::map<std::string, std::string> map;
  json_object* object = this->object();
  if (object == nullptr) return map;
  json_object_object_foreach(object, key, member) {
    if (member == nullptr) continue;
    if (json_object_is_type(member, json_type_string)) {
      map[key].assign(json_object_get_string(member), static_cast<size_t>(json_object_get_string_len(member)));
    } else {
      map[key] = json_text::Compact(member);
    }
  }
  return map;
}

std::vector<std::string> JsonObject::Keys() const {
  std::vector<std::string> keys;
  json_object* object = this->object();
  if (object == nullptr) return keys;
  keys.reserve(static_cast<size_t>(json_object_object_length(object)));
  json_object_object_foreach(object, key, member) {
    (void)member;
    // JSON null members are listed too, so a key from here can still fail HasKey. The keys come in
    // the object's own order.
    keys.emplace_back(key);
  }
  return keys;
}

}  // namespace LURNA
