/*
 * Gives array access on top of the shared json-c value that Json holds. Getters fetch a borrowed
 * element through GetRaw, check its type, and then copy a scalar out or share the element itself.
 * The adders build a new json-c value and hand its reference to Append, which either stores or
 * releases it. Both paths start from array(), which checks the held type on each call, because the
 * base class can replace the value with another type.
 */
#include "foundation/json_array.h"

#include <json-c/json.h>

#include <stdexcept>

#include "foundation/json_conversions.h"

namespace LURNA {
namespace {

json_object* NewStringArray(const std::vector<std::string>& strings) {
  // The size only reserves room; the array starts empty and the loop appends.
  json_object* array = json_object_new_array_ext(static_cast<int>(strings.size()));
  for (const std::string& s : strings) {
    json_object_array_add(array, json_object_new_string_len(s.data(), static_cast<int>(s.size())));
  }
  return array;
}

}  // namespace

JsonArray::JsonArray() : Json(json_object_new_array(), AdoptRaw{}) {}

// The temporary empty array may die at once, because the base copy holds its own reference to the
// json-c array.
JsonArray::JsonArray(const Json& value) : Json(value.IsArray() ? value : JsonArray()) {}

JsonArray::JsonArray(const std::vector<std::string>& strings) : Json(NewStringArray(strings), AdoptRaw{}) {}

JsonArray& JsonArray::operator=(const Json& value) {
  // Checked before anything changes, so the held array survives the exception.
  if (!value.IsArray()) throw JsonException("NOT JsonArray");
  Json::operator=(value);
  return *this;
}

json_object* JsonArray::array() const { return json_object_is_type(Raw(), json_type_array) ? Raw() : nullptr; }

unsigned JsonArray::Size() const {
  json_object* array = this->array();
  return array == nullptr ? 0 : static_cast<unsigned>(json_object_array_length(array));
}

json_object* JsonArray::GetRaw(unsigned index) const {
  json_object* array = this->array();
  // json-c answers nullptr past the end.
  return array == nullptr ? nullptr : json_object_array_get_idx(array, index);
}

// An absent element is nullptr, for which json-c reports type 0, the same as kNull.
JsonType JsonArray::GetType(unsigned index) const { return static_cast<JsonType>(json_object_get_type(GetRaw(index))); }

bool JsonArray::GetInt(unsigned index, int& out) const { return json_conversions::ReadInt(GetRaw(index), out); }

bool JsonArray::GetUInt(unsigned index, unsigned& out) const {
  return json_conversions::ReadUInt(GetRaw(index), out);
}

bool JsonArray::GetInt64(unsigned index, int64_t& out) const {
  json_object* value = GetRaw(index);
  if (value == nullptr) return false;
  out = json_object_get_int64(value);
  return true;
}

bool JsonArray::GetUInt64(unsigned index, uint64_t& out) const {
  int64_t value = 0;
  if (!GetInt64(index, value)) return false;
  // Negative readings wrap: -1 becomes 18446744073709551615.
  out = static_cast<uint64_t>(value);
  return true;
}

bool JsonArray::GetDouble(unsigned index, double& out) const {
  json_object* value = GetRaw(index);
  // Integers are refused here, unlike in JsonObject::GetDouble: the element 3 gives false, 3.0
  // gives true.
  if (!json_object_is_type(value, json_type_double)) return false;
  out = json_object_get_double(value);
  return true;
}

bool JsonArray::GetBool(unsigned index, bool& out) const {
  json_object* value = GetRaw(index);
  // Stricter than JsonObject::GetBool, which also takes integers.
  if (!json_object_is_type(value, json_type_boolean)) return false;
  out = json_object_get_boolean(value);
  return true;
}

bool JsonArray::GetString(unsigned index, std::string& out) const {
  json_object* value = GetRaw(index);
  if (!json_object_is_type(value, json_type_string)) return false;
  out.assign(json_object_get_string(value), static_cast<size_t>(json_object_get_string_len(value)));
  return true;
}

bool JsonArray::Get(unsigned index, Json& out) const {
  json_object* value = GetRaw(index);
  if (value == nullptr) return false;
  // `out` shares the element, so a change made inside it through either holder shows in the other.
  out = Json::Share(value);
  return true;
}

bool JsonArray::GetObject(unsigned index, JsonObject& out) const {
  json_object* value = GetRaw(index);
  if (!json_object_is_type(value, json_type_object)) return false;
  // ShareRaw swaps the reference directly, without the type check and exception of the assignment
  // operator; the type is already known here. Setting a member on `out` also changes the element
  // in this array.
  out.ShareRaw(value);
  return true;
}

bool JsonArray::GetArray(unsigned index, JsonArray& out) const {
  json_object* value = GetRaw(index);
  if (!json_object_is_type(value, json_type_array)) return false;
  // `out` may be this very array: ShareRaw takes the element's reference before it lets the outer
  // array go.
  out.ShareRaw(value);
  return true;
}

Json JsonArray::operator[](unsigned index) const {
  // GetRaw answers nullptr both past the end and for a JSON null element, so the bound needs its
  // own check. With two elements, index 2 throws.
  if (index >= Size()) throw std::out_of_range("JsonArray out of range!");
  return Json::Share(GetRaw(index));
}

// Consumes the caller's reference on either outcome. json-c takes it over only when the add
// succeeds, so a failure has to release it here.
bool JsonArray::Append(json_object* value) {
  json_object* array = this->array();
  if (array == nullptr || json_object_array_add(array, value) != 0) {
    json_object_put(value);
    return false;
  }
  return true;
}

// json-c would store nullptr as a JSON null element, hence the test first. The extra reference is
// for Append to consume, while `value` keeps its own.
bool JsonArray::Add(const Json& value) { return !value.IsNull() && Append(json_object_get(value.Raw())); }

bool JsonArray::AddInt(int value) { return Append(json_object_new_int(value)); }

bool JsonArray::AddInt64(int64_t value) { return Append(json_object_new_int64(value)); }

// Widening to 64 bits keeps large values positive: 4294967295 is stored as that number.
bool JsonArray::AddUInt(unsigned value) { return Append(json_object_new_int64(value)); }

bool JsonArray::AddUInt64(uint64_t value) { return Append(json_conversions::NewUInt64(value)); }

bool JsonArray::AddDouble(double value) { return Append(json_object_new_double(value)); }

bool JsonArray::AddBool(bool value) { return Append(json_object_new_boolean(value)); }

bool JsonArray::AddString(const std::string& value) {
  return Append(json_object_new_string_len(value.data(), static_cast<int>(value.size())));
}

bool JsonArray::AddString(const char* value, int length) { return Append(json_conversions::NewString(value, length)); }

}  // namespace LURNA
