/*
 * Handles header and XML text by plain character search, with no parser and no locale.
 * PrintableHeader and MaskSecretHeaders both ask IsSecretHeader, so a single printed line and a
 * whole traced block hide the same headers.
 */
#include "transfer/aws_text.h"

#include <string_view>

namespace LURNA {
namespace {

// Takes an unsigned char so that bytes from 0x80 up, as in UTF-8, do not turn negative and count
// as controls.
bool IsControl(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

}  // namespace

void SetMapValue(std::map<std::string, std::string>& map, const std::string& name, const std::string& value) {
  map.insert_or_assign(name, value);
}

bool GetXmlTagValue(std::string& value, size_t& position, const std::string& tag, const std::string& xml) {
  const std::string open = "<" + tag + ">";
  const std::string close = "</" + tag + ">";
  size_t start = position < xml.size() ? xml.find(open, position) : std::string::npos;
  if (start == std::string::npos) {
    position = xml.size();
    return false;
  }
  start += open.size();
  size_t end = xml.find(close, start);
  if (end == std::string::npos) {
    position = xml.size();
    return false;
  }
  // In "<Key>a</Key><Key>b</Key>" from position 0, `value` becomes "a" and `position` 12, where
  // the next call finds "b". Entities such as "&amp;" stay undecoded.
  value = xml.substr(start, end - start);
  position = end + close.size();
  return true;
}

bool HasControlCharacters(const std::string& text) {
  for (unsigned char c : text) {
    if (IsControl(c)) return true;
  }
  return false;
}

bool IsValidHeaderName(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (c <= 0x20 || c >= 0x7F || c == ':') return false;
  }
  return true;
}

bool IsSecretHeader(const std::string& name) {
  static constexpr std::string_view kAuthorization = "authorization";
  if (name.size() != kAuthorization.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    // Folds ASCII letters by hand, since header names ignore case: "AUTHORIZATION" matches too.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kAuthorization[i]) return false;
  }
  return true;
}

std::string PrintableHeader(const std::string& name, const std::string& value) {
  return name + ": " + (IsSecretHeader(name) ? "***" : value);
}

std::string MaskSecretHeaders(const std::string& lines) {
  std::string masked;
  size_t start = 0;
  while (start < lines.size()) {
    size_t end = lines.find('\n', start);
    // `end` lies behind the line break, so each round advances and a last line without a break is
    // still handled.
    end = end == std::string::npos ? lines.size() : end + 1;
    std::string line = lines.substr(start, end - start);
    size_t colon = line.find(':');
    if (colon != std::string::npos && IsSecretHeader(line.substr(0, colon))) {
      const bool crlf = line.ends_with("\r\n");
      // CR LF is tested first because such a line also ends in "\n"; "authorization:x\r\n" becomes
      // "authorization: ***\r\n".
      line = line.substr(0, colon) + ": ***" + (crlf ? "\r\n" : line.ends_with("\n") ? "\n" : "");
    }
    masked += line;
    start = end;
  }
  return masked;
}

}  // namespace LURNA
