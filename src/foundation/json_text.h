#pragma once

#include <string>

struct json_object;

namespace LURNA::json_text {

// What every JSON text of the daemon shares, internal to the JSON classes.
// Thread-safe as long as each value is used by one thread at a time.

// The compact text of a value ("null" for nullptr): one space inside
// brackets and braces, after commas and colons; "{ }" and "[ ]" when empty;
// doubles as "%lf" prints them; "\/" for a slash; control bytes without a
// short escape as \u00XX.
[[nodiscard]] std::string Compact(json_object* value);

// Appends `text` between double quotes, escaped exactly as Compact escapes.
void AppendQuoted(std::string& out, const char* text, size_t length);

// Parsed doubles remember their source text and would print it; makes
// every double in `value` print in the common form instead.
void ForgetSourceText(json_object* value);

}  // namespace LURNA::json_text
