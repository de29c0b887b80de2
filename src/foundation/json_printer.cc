/*
 * Renders a JSON value as indented text by walking its tree and appending to a single string.
 * Print chooses by type: objects and arrays go to methods that call Print again one level deeper,
 * while strings and the remaining types are written in place. Json::Print runs one printer over
 * the held value, and ToPrettyString calls it with two spaces per level and adds a final line
 * break.
 */
#include <json-c/json.h>

#include <ostream>
#include <sstream>
#include <string>

#include "foundation/json.h"
#include "foundation/json_text.h"

namespace LURNA {
namespace {

// Builds the indented text in one string; streams take it in one write.
class PrettyPrinter {
 public:
  // A negative width counts as 0, because LineEnd converts it to size_t, where -1 would ask for a
  // huge run of spaces.
  explicit PrettyPrinter(int indent_width) : indent_width_(indent_width < 0 ? 0 : indent_width) {}

  void Print(json_object* value, int level) {
    switch (json_object_get_type(value)) {
      case json_type_object:
        PrintObject(value, level);
        break;
      case json_type_array:
        PrintArray(value, level);
        break;
      case json_type_string:
        // Escaped as Compact does, without leaving a print buffer on every string.
        json_text::AppendQuoted(out_, json_object_get_string(value),
                                static_cast<size_t>(json_object_get_string_len(value)));
        break;
      default:
        // JSON null is a null pointer in json-c; it lands here and comes out as "null".
        out_ += json_text::Compact(value);
        break;
    }
  }

  [[nodiscard]] const std::string& text() const { return out_; }

 private:
  void PrintObject(json_object* object, int level) {
    out_.push_back('{');
    bool first = true;
    json_object_object_foreach(object, key, member) {
      StartItem(first, level + 1);
      json_text::AppendQuoted(out_, key, std::char_traits<char>::length(key));
      out_.append(": ");
      Print(member, level + 1);
    }
    // With no members the closing brace follows at once, giving "{}" where Compact gives "{ }".
    if (!first) LineEnd(level);
    out_.push_back('}');
  }

  void PrintArray(json_object* array, int level) {
    out_.push_back('[');
    bool first = true;
    size_t n = json_object_array_length(array);
    for (size_t i = 0; i < n; ++i) {
      StartItem(first, level + 1);
      Print(json_object_array_get_idx(array, i), level + 1);
    }
    if (!first) LineEnd(level);
    out_.push_back(']');
  }

  void StartItem(bool& first, int level) {
    if (!first) out_.push_back(',');
    first = false;
    LineEnd(level);
  }

  void LineEnd(int level) {
    out_.push_back('\n');
    if (level > 0) out_.append(static_cast<size_t>(level) * static_cast<size_t>(indent_width_), ' ');
  }

  const int indent_width_;
  std::string out_;
};

}  // namespace

void Json::Print(std::ostream& os, int level, int indent_width) const {
  PrettyPrinter printer(indent_width);
  // The level indents only the lines after the first, so the caller places the opening bracket
  // itself.
  printer.Print(Raw(), level < 0 ? 0 : level);
  os << printer.text();
}

std::string Json::ToPrettyString() const {
  std::ostringstream os;
  Print(os, 0, 2);
  os << '\n';
  return os.str();
}

}  // namespace LURNA
