#include "foundation/log_escape.h"

namespace LURNA {

std::string LogEscape(std::string_view text, size_t limit) {
  const std::string_view shown = text.substr(0, limit);
  std::string out;
  out.reserve(shown.size() + 16);
  constexpr char kHex[] = "0123456789abcdef";
  for (const char c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 || c == '\t') {
      out.push_back(c);
    } else if (c == '\n') {
      out.append("\\n");
    } else if (c == '\r') {
      out.append("\\r");
    } else {
      const char escaped[] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xf]};
      out.append(escaped, sizeof escaped);
    }
  }
  if (shown.size() < text.size()) out += " ... (" + std::to_string(text.size()) + " bytes)";
  return out;
}

std::string LogEscape(const char* text, size_t limit) {
  return text == nullptr ? std::string() : LogEscape(std::string_view(text), limit);
}

}  // namespace LURNA
