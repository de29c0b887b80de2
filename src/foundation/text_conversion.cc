/*
 * Converts between UTF-8 and wide text and checks or repairs UTF-8, keeping no state between
 * calls. Two separate readers do the work: the wide conversions decode one code point at a time,
 * while validation and repair only measure characters. They count bad input differently: E0 80 80
 * becomes one U+FFFD in wide text but three in repaired UTF-8, so a change to one reader does not
 * carry over to the other.
 */
#include "foundation/text_conversion.h"

#include <cstring>

namespace LURNA {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at text[i], advancing i; rejects overlong forms,
// surrogates and values above U+10FFFF.
char32_t DecodeOne(const unsigned char* text, size_t size, size_t& i) {
  unsigned char lead = text[i++];
  if (lead < 0x80) return lead;
  int extra;
  char32_t cp;
  char32_t min;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, cp = lead & 0x07, min = 0x10000;
  } else {
    return kReplacement;
  }
  for (int k = 0; k < extra; ++k) {
    // The byte that does not fit is left unread so that it starts the next sequence: C3 41 gives
    // U+FFFD, then "A".
    if (i >= size || (text[i] & 0xC0) != 0x80) return kReplacement;
    cp = (cp << 6) | (text[i++] & 0x3F);
  }
  // Tested after the whole sequence is consumed, so C0 80 yields 0, which is below its minimum of
  // 0x80, and becomes a single U+FFFD.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
  return cp;
}

void EncodeOne(char32_t cp, std::string& out) {
  // Replaced before the width is chosen, so the branches below never write a surrogate or an
  // out-of-range value.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // U+20AC becomes E2 82 AC: the top 4 bits, then two groups of 6.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// How many bytes at text[0..] form one well-formed character (1 to 4); 0
// when they do not, with `*bad` set to the bytes to replace by one U+FFFD.
size_t WellFormedLength(std::string_view text, size_t* bad) {
  // The text must not be empty, as the lead byte is read without a size test; the callers see to
  // that.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  size_t length;
  unsigned char low = 0x80;  // the second byte's range, narrowed for some leads
  unsigned char high = 0xBF;
  // C0 and C1 could only begin overlong forms, and F5 upwards would exceed U+10FFFF, so they end
  // in the last branch together with stray continuation bytes.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    *bad = 1;
    return 0;
  }
  for (size_t i = 1; i < length; ++i) {
    // The size test comes first, so a character cut off by the end of the text counts as a misfit.
    // For E2 82 41 the misfit is at 2: two bytes are replaced and 41 is examined afresh.
    const bool fits = i < text.size() && byte(i) >= (i == 1 ? low : 0x80) && byte(i) <= (i == 1 ? high : 0xBF);
    if (!fits) {
      *bad = i;
      return 0;
    }
  }
  return length;
}

}  // namespace

size_t Utf8CharacterLength(std::string_view text) {
  if (text.empty()) return 0;
  size_t bad = 0;
  return WellFormedLength(text, &bad);
}

bool IsValidUtf8(std::string_view text) {
  size_t bad = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t length = WellFormedLength(text.substr(i), &bad);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string ToValidUtf8(std::string_view text) {
  if (IsValidUtf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  size_t bad = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t length = WellFormedLength(text.substr(i), &bad);
    if (length > 0) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out.append("\xEF\xBF\xBD");
      // At least 1 whenever the length is 0, so the loop always advances.
      i += bad;
    }
  }
  return out;
}

std::wstring Utf8ToWide(const std::string& text) {
  const size_t size = std::strlen(text.c_str());
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::wstring wide;
  // Each decoded character uses up at least one byte, so this is enough room.
  wide.reserve(size);
  for (size_t i = 0; i < size;) wide += static_cast<wchar_t>(DecodeOne(bytes, size, i));
  return wide;
}

std::string WideToUtf8(const std::wstring& wide) {
  std::string out;
  out.reserve(wide.size());
  // Each wchar_t is taken as a whole code point, which suits the 32-bit wchar_t of Linux;
  // surrogate pairs are not combined.
  for (wchar_t c : wide) EncodeOne(static_cast<char32_t>(c), out);
  return out;
}

std::string WideToAnsi(const std::wstring& wide) { return WideToUtf8(wide); }

std::wstring AnsiToWide(const std::string& text) { return Utf8ToWide(text); }

}  // namespace LURNA
