/*
 * Tests, trims, splits and rewrites strings by plain byte comparison, with no special treatment of
 * multi-byte characters. SplitString is the shared core: quoted splitting, separator replacement
 * and key-value parsing build on it and so inherit its dropping of empty pieces. Split and parsed
 * results are appended to the caller's vector, while separator replacement and markup stripping
 * change their text in place.
 */
#include "foundation/text_utils.h"

#include <algorithm>

namespace LURNA {

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  // The size test must come first: the unsigned subtraction would wrap for a longer suffix and
  // compare would throw.
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string Trim(const std::string& text, const std::string& chars) {
  size_t first = text.find_first_not_of(chars);
  // Nothing but trimmed characters, or an empty text; substr would throw for npos.
  if (first == std::string::npos) return {};
  size_t last = text.find_last_not_of(chars);
  return text.substr(first, last - first + 1);
}

std::string ShortenMiddle(const std::string& text, size_t max_length) {
  max_length = std::max<size_t>(max_length, 20);
  if (text.size() <= max_length) return text;
  // With a limit of 20 the tail is 8 and the head 20 - 8 - 5 = 7, the 5 being the joining " ... ".
  // The minimum of 20 keeps the head length from wrapping below zero.
  size_t tail = std::max<size_t>(max_length / 3, 8);
  return text.substr(0, max_length - tail - 5) + " ... " + text.substr(text.size() - tail);
}

bool SplitString(const std::string& text, char separator, std::vector<std::string>& pieces,
                 const std::string& trim_chars) {
  if (text.empty()) return false;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    std::string piece = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!trim_chars.empty()) piece = Trim(piece, trim_chars);
    // Tested after trimming, so a piece of only trimmed characters is dropped too. "a,,b" gives
    // "a" and "b"; "," gives nothing, yet the call still returns true.
    if (!piece.empty()) pieces.push_back(std::move(piece));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return true;
}

bool SplitQuoted(const std::string& text, char separator, std::vector<std::string>& pieces,
                 const std::string& trim_chars) {
  if (text.empty()) return false;
  const std::string copy = trim_chars.empty() ? text : Trim(text, trim_chars);
  std::vector<size_t> quotes;
  for (size_t i = 0; i < copy.size(); ++i) {
    if (copy[i] == '"') quotes.push_back(i);
  }
  // Checked before anything is appended, so a failed call leaves the pieces as they were.
  if (quotes.size() % 2 != 0) return false;

  static const char kBlanks[] = " \t\n\r";
  bool quoted = false;
  size_t pos = 0;
  for (size_t q = 0; q < quotes.size(); ++q) {
    const size_t quote = quotes[q];
    quoted = !quoted;
    if (quote == pos) {
      // An empty segment: the quote opens the next one.
      quoted = !quoted;
      continue;
    }
    if (quoted) {
      // The span includes its closing quote: for "b,c",d with quotes at 0 and 4 it takes 5
      // characters, and the remaining ,d is split after the loop.
      std::string span = Trim(copy.substr(pos, quote + 1 - pos), kBlanks);
      if (!span.empty()) pieces.push_back(std::move(span));
      pos = quote + 1;
      if (q + 1 == quotes.size()) quoted = false;
    } else {
      SplitString(Trim(copy.substr(pos, quote - pos), kBlanks), separator, pieces, trim_chars);
      pos = quote;
    }
  }
  if (pos < copy.size()) SplitString(Trim(copy.substr(pos), kBlanks), separator, pieces, trim_chars);
  return true;
}

bool ReplaceSeparator(std::string& text, char separator, const std::string& joiner) {
  if (text.empty() || separator == '\0') return false;
  std::vector<std::string> pieces;
  SplitString(text, separator, pieces);
  // Empty pieces vanish in the join: "a,,b" with joiner "-" becomes "a-b", and a text of
  // separators alone becomes empty.
  if (pieces.size() != 1) {
    std::string joined;
    for (size_t i = 0; i < pieces.size(); ++i) {
      if (i > 0) joined += joiner;
      joined += pieces[i];
    }
    text = std::move(joined);
  }
  return true;
}

bool ParseKeyValueList(const std::string& text, std::vector<std::pair<std::string, std::string>>& pairs,
                       char separator) {
  std::vector<std::string> pieces;
  if (!SplitString(text, separator, pieces)) return false;
  for (const auto& piece : pieces) {
    // Only the first "=" divides, so "k=a=b" gives the key "k" and the value "a=b". Repeated keys
    // are all kept, in order, and an empty key or value is accepted.
    size_t eq = piece.find('=');
    if (eq == std::string::npos) continue;
    pairs.emplace_back(Trim(piece.substr(0, eq)), Trim(piece.substr(eq + 1)));
  }
  return true;
}

bool StripMarkup(std::string& text) {
  if (text.empty()) return false;
  std::string result;
  std::string rest = text;
  for (;;) {
    size_t open = rest.find('<');
    size_t close = rest.find('>');
    // An opening bracket that is never closed ends the loop and stays in the text, as in "a<b".
    if (open == std::string::npos || close == std::string::npos || open > close) break;
    result += rest.substr(0, open);
    // The blank keeps neighbouring words apart: "a<b>c" becomes "a c".
    result += ' ';
    rest = rest.substr(close + 1);
  }
  result += rest;
  text = Trim(result, " \t\n");
  return true;
}

}  // namespace LURNA
