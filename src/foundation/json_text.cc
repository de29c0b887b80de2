/*
 * Makes the compact text of json-c values and quotes plain strings so that both escape alike.
 * Compact lets json-c print once the double format is set, then rewrites form feeds, the one
 * escape that differs. AppendQuoted escapes by itself without json-c. ForgetSourceText must run on
 * a parsed value before Compact if its doubles are to print in the common format.
 */
#include "foundation/json_text.h"

#include <json-c/json.h>

#include <new>
#include <string_view>

namespace LURNA::json_text {
namespace {

// Doubles print as they always have, with six decimals. Set once for the
// whole process before the first text is made; json-c reads the setting on
// every print.
void EnsureDoubleFormat() {
  // The initialiser of a local static runs once, and threads arriving meanwhile wait for it, so no
  // text is made before the format is set.
  static const bool configured = [] {
    json_c_set_serialization_double_format("%lf", JSON_C_OPTION_GLOBAL);
    return true;
  }();
  (void)configured;
}

// json-c writes a form feed as \f; our texts have always carried \u000c.
// json-c puts backslashes only into strings, each starting an escape pair.
std::string RewriteFormFeeds(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '\\' || i + 1 == text.size()) {
      out.push_back(c);
      continue;
    }
    // The pair is consumed whole. In the text \\f the first pair is an escaped backslash and the f
    // is an ordinary letter; a plain search for \f would corrupt it.
    char next = text[++i];
    if (next == 'f') {
      out.append("\\u000c");
    } else {
      out.push_back('\\');
      out.push_back(next);
    }
  }
  return out;
}

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

std::string Compact(json_object* value) {
  if (value == nullptr) return "null";
  EnsureDoubleFormat();
  size_t length = 0;
  // The text belongs to `value` and lasts only until its next print or release, hence the copy
  // returned below.
  const char* text = json_object_to_json_string_length(value, JSON_C_TO_STRING_SPACED, &length);
  if (text == nullptr) throw std::bad_alloc();
  std::string_view view(text, length);
  // This may also match an escaped backslash before an f; the rewrite then leaves the text
  // unchanged.
  if (view.find("\\f") == std::string_view::npos) return std::string(view);
  return RewriteFormFeeds(view);
}

void AppendQuoted(std::string& out, const char* text, size_t length) {
  out.push_back('"');
  // `start` is the first byte not yet copied, so stretches without escapes are appended in one
  // piece.
  size_t start = 0;
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    const char* escape = nullptr;
    switch (c) {
      case '\b': escape = "\\b"; break;
      case '\t': escape = "\\t"; break;
      case '\n': escape = "\\n"; break;
      case '\r': escape = "\\r"; break;
      case '"': escape = "\\\""; break;
      case '/': escape = "\\/"; break;
      case '\\': escape = "\\\\"; break;
      default:
        // Continues the for loop, leaving the byte in the pending stretch; bytes from 0x80 up, as
        // in UTF-8, pass unchanged.
        if (c >= 0x20) continue;
    }
    out.append(text + start, i - start);
    start = i + 1;
    if (escape != nullptr) {
      out.append(escape);
    } else {
      char unicode[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xf]};
      out.append(unicode, sizeof(unicode));
    }
  }
  out.append(text + start, length - start);
  out.push_back('"');
}

void ForgetSourceText(json_object* value) {
  switch (json_object_get_type(value)) {
    case json_type_double:
      // json-c keeps the source text as the double's user data; resetting the serializer frees it
      // and restores default printing.
      if (json_object_get_userdata(value) != nullptr) json_object_set_serializer(value, nullptr, nullptr, nullptr);
      break;
    case json_type_object: {
      json_object_object_foreach(value, key, member) {
        (void)key;
        ForgetSourceText(member);
      }
      break;
    }
    case json_type_array: {
      size_t n = json_object_array_length(value);
      for (size_t i = 0; i < n; ++i) ForgetSourceText(json_object_array_get_idx(value, i));
      break;
    }
    default:
      break;
  }
}

}  // namespace LURNA::json_text
