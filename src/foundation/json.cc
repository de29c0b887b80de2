/*
 * Wraps a json-c value in a C++ object that holds one counted reference, or nullptr for the null
 * value. Text comes in through Parse, plain C++ values through the assignment operators, and
 * existing json-c values through Share and ShareRaw. Replacing what is held goes through Reset,
 * which releases the old reference, so the count stays balanced in one place. Reading and
 * comparing check the json-c type first where json-c's own conversions would be too lenient.
 */
#include "foundation/json.h"

#include <json-c/json.h>

#include <cstdint>
#include <exception>
#include <string_view>

#include "foundation/json_text.h"
#include "foundation/log_escape.h"
#include "foundation/logger.h"
#include "foundation/secret_mask.h"

namespace LURNA {
namespace {

// Returns a value with one reference that the caller must adopt, or nullptr. With `quiet`, a
// failed parse is left for the caller to report.
json_object* Parse(const char* text, bool quiet = false) {
  try {
    json_object* value = json_tokener_parse(text);
    if (value == nullptr) {
      if (quiet) return nullptr;
      // Masking runs on the raw text, before escaping changes it and applies the length limit.
      LU_LOG(ERROR, "Error parse json from string: %s", LogEscape(MaskSecrets(text), kLoggedBodyLimit).c_str());
      return nullptr;
    }
    json_text::ForgetSourceText(value);
    return value;
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "Exception caught: %s", LogEscape(e.what()).c_str());
    return nullptr;
  }
}

// Rebuilds the tree node by node and returns a fresh reference. The adders take over the reference
// of each recursive result, so nothing is released here.
json_object* CloneValue(json_object* value) {
  switch (json_object_get_type(value)) {
    case json_type_boolean:
      return json_object_new_boolean(json_object_get_boolean(value));
    case json_type_double:
      return json_object_new_double(json_object_get_double(value));
    case json_type_int: {
      // Values above the int64 range read as its maximum through get_int64.
      int64_t number = json_object_get_int64(value);
      // 18446744073709551615 reads as INT64_MAX above and is fetched again unsigned, which keeps
      // it exact. A genuine INT64_MAX takes the same path and keeps its value.
      if (number == INT64_MAX) return json_object_new_uint64(json_object_get_uint64(value));
      return json_object_new_int64(number);
    }
    case json_type_string:
      return json_object_new_string_len(json_object_get_string(value), json_object_get_string_len(value));
    case json_type_object: {
      json_object* copy = json_object_new_object();
      json_object_object_foreach(value, key, member) {
        if (member != nullptr) json_object_object_add(copy, key, CloneValue(member));
      }
      return copy;
    }
    case json_type_array: {
      json_object* copy = json_object_new_array();
      size_t n = json_object_array_length(value);
      for (size_t i = 0; i < n; ++i) {
        json_object* element = json_object_array_get_idx(value, i);
        // Skipping nulls moves later elements down: [1,null,2] becomes [1,2], so indexes into the
        // copy can differ from those into the source.
        if (element != nullptr) json_object_array_add(copy, CloneValue(element));
      }
      return copy;
    }
    // json-c reports this type for nullptr too, so cloning the null value gives the null value.
    case json_type_null:
      break;
  }
  return nullptr;
}

}  // namespace

// json_object_get adds a reference and passes nullptr through, so copying the null value needs no
// check.
Json::Json(const Json& other) : value_(json_object_get(other.value_)) {}

Json::Json(json_object* value, AdoptRaw) : value_(value) {}

Json::Json(const char* text) : value_(text == nullptr ? nullptr : Parse(text)) {}

Json::Json(const std::string& text) : value_(text.empty() ? nullptr : Parse(text.c_str())) {}

Json::~Json() { json_object_put(value_); }

Json Json::ParseQuietly(const std::string& text) {
  return Json(text.empty() ? nullptr : Parse(text.c_str(), true), AdoptRaw{});
}

Json Json::Share(json_object* value) { return Json(json_object_get(value), AdoptRaw{}); }

// The new value is in place before the old one is released, so value_ does not point at a freed
// value. `value` must come with a reference of its own, even when it is part of the old value.
void Json::Reset(json_object* value) {
  json_object* old = value_;
  value_ = value;
  json_object_put(old);
}

void Json::ShareRaw(json_object* value) {
  // The reference is taken before Reset drops the old value. This lets an object be replaced by
  // its own member, which might otherwise be freed along with its parent.
  if (value_ != value) Reset(json_object_get(value));
}

Json& Json::operator=(const Json& other) {
  ShareRaw(other.value_);
  return *this;
}

Json& Json::operator=(int value) {
  Reset(json_object_new_int(value));
  return *this;
}

Json& Json::operator=(int64_t value) {
  Reset(json_object_new_int64(value));
  return *this;
}

Json& Json::operator=(float value) {
  // The float is widened, so 0.1f is stored as about 0.10000000149, not as 0.1.
  Reset(json_object_new_double(value));
  return *this;
}

Json& Json::operator=(double value) {
  Reset(json_object_new_double(value));
  return *this;
}

Json& Json::operator=(bool value) {
  Reset(json_object_new_boolean(value));
  return *this;
}

Json& Json::operator=(const std::string& value) {
  Reset(json_object_new_string_len(value.data(), static_cast<int>(value.size())));
  return *this;
}

Json Json::Clone() const { return Json(CloneValue(value_), AdoptRaw{}); }

// The plain cast works only while JsonType keeps json-c's numbering.
JsonType Json::GetType() const { return static_cast<JsonType>(json_object_get_type(value_)); }

int64_t Json::AsInt64() const { return value_ == nullptr ? -1 : json_object_get_int64(value_); }

double Json::AsDouble() const { return value_ == nullptr ? -1.0 : json_object_get_double(value_); }

// The type check comes first because json-c also reads non-zero numbers and non-empty strings as
// true.
bool Json::AsBool() const { return IsBool() && json_object_get_boolean(value_); }

std::string Json::AsString() const {
  // The explicit length keeps zero bytes inside the string.
  if (IsString()) return std::string(json_object_get_string(value_), json_object_get_string_len(value_));
  return json_text::Compact(value_);
}

std::string Json::ToJsonString() const { return json_text::Compact(value_); }

JsonObject Json::AsObject() const {
  // The check must come before the conversion, since the JsonObject constructor turns other types
  // into a new empty object instead of failing.
  if (!IsObject()) throw JsonException("Invalid type!");
  return JsonObject(*this);
}

JsonArray Json::AsArray() const {
  if (!IsArray()) throw JsonException("Invalid type!");
  return JsonArray(*this);
}

// Compares in 64 bits, so a stored 4294967297 does not match 1 by truncation.
bool Json::operator==(int value) const { return IsInt() && json_object_get_int64(value_) == value; }

// Widening is exact but does not round to the decimal: a stored 0.5 equals 0.5f, while a stored
// 0.1 differs from 0.1f.
bool Json::operator==(float value) const { return *this == static_cast<double>(value); }

bool Json::operator==(double value) const { return IsDouble() && json_object_get_double(value_) == value; }

bool Json::operator==(const std::string& value) const {
  return IsString() && std::string_view(json_object_get_string(value_), json_object_get_string_len(value_)) == value;
}

bool Json::operator==(bool value) const {
  switch (GetType()) {
    case JsonType::kBoolean:
      return static_cast<bool>(json_object_get_boolean(value_)) == value;
    case JsonType::kInt:
      return (json_object_get_int64(value_) != 0) == value;
    case JsonType::kString:
      // Any string other than "true" matches false, so "yes" == false holds.
      return (*this == std::string("true")) == value;
    default:
      // The null value, doubles, objects and arrays match neither true nor false.
      return false;
  }
}

}  // namespace LURNA
