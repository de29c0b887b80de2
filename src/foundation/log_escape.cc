#include "foundation/log_escape.h"

#include "foundation/text_conversion.h"

namespace LURNA {

namespace {

void AppendHex(unsigned char byte, std::string& out) {
  constexpr char kHex[] = "0123456789abcdef";
  const char escaped[] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xf]};
  out.append(escaped, sizeof escaped);
}

// Whether the well-formed character `text[0..length)` is one a terminal or
// a reader could take for a line end or a control sequence: the C0 controls
// but the tab, DEL, and the C1 controls (U+0080 to U+009F, CSI among them).
bool IsControl(std::string_view character) {
  const auto lead = static_cast<unsigned char>(character[0]);
  if (character.size() == 1) return (lead < 0x20 && lead != '\t') || lead == 0x7f;
  return character.size() == 2 && lead == 0xc2 && static_cast<unsigned char>(character[1]) < 0xa0;
}

}  // namespace

std::string LogEscape(std::string_view text, size_t limit) {
  const std::string_view shown = text.substr(0, limit);
  std::string out;
  out.reserve(shown.size() + 16);
  for (size_t i = 0; i < shown.size();) {
    const size_t length = Utf8CharacterLength(shown.substr(i));
    if (length == 0) {
      AppendHex(static_cast<unsigned char>(shown[i]), out);
      ++i;
      continue;
    }
    const std::string_view character = shown.substr(i, length);
    i += length;
    if (!IsControl(character)) {
      out.append(character);
    } else if (character[0] == '\n') {
      out.append("\\n");
    } else if (character[0] == '\r') {
      out.append("\\r");
    } else {
      for (const char c : character) AppendHex(static_cast<unsigned char>(c), out);
    }
  }
  if (shown.size() < text.size()) out += " ... (" + std::to_string(text.size()) + " bytes)";
  return out;
}

std::string LogEscape(const char* text, size_t limit) {
  return text == nullptr ? std::string() : LogEscape(std::string_view(text), limit);
}

bool NeedsLogEscape(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const size_t length = Utf8CharacterLength(text.substr(i));
    if (length == 0 || IsControl(text.substr(i, length))) return true;
    i += length;
  }
  return false;
}

}  // namespace LURNA
