/*
 * Answers language-code queries from a map that is filled once from the ISO 639 pair table and
 * only read afterwards.
 */
#include "media/language_codes.h"

#include <map>

#include "media/iso639_table.h"

namespace LURNA {

std::string GetIso639Code(const std::string& code) {
  // Filled on the first call under the language's thread-safe static initialisation.
  static const std::map<std::string, std::string> codes = [] {
    std::map<std::string, std::string> map;
    for (const Iso639Pair& pair : kIso639Pairs) map.emplace(pair.two_letter, pair.three_letter);
    return map;
  }();
  auto it = codes.find(code);
  return it != codes.end() ? it->second : "none";
}

std::string GetDefaultLanguage() { return "eng"; }

}  // namespace LURNA
