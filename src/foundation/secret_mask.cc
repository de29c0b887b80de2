#include "foundation/secret_mask.h"

#include <boost/regex.hpp>

#include <exception>
#include <string_view>

namespace LURNA {
namespace {

const boost::regex& ParameterPattern() {
  static const boost::regex pattern(R"re(((?:^|[?&;\s])(?:token|login_token|password|signature|authorization)=)[^&#\s]*)re",
                                    boost::regex::perl | boost::regex::icase);
  return pattern;
}

// What follows a member's colon: a string that may lack its closing quote,
// or a bare value (a number, or a word in text that is not JSON) up to the
// next separator; null, true, false, objects and arrays do not match.
constexpr const char* kMemberValue =
    R"re((?:"(?:[^"\\]|\\.)*"?|(?!(?:null|true|false)\b)[^\s,}\]{\["](?:[^,}\]\r\n]*[^\s,}\]])?))re";

// A quoted name that holds a credential, the colon, then its value.
const boost::regex& JsonMemberPattern() {
  static const boost::regex pattern(
      std::string(R"re(("(?:[^"\\]|\\.)*(?:token|password|signature)"|"authorization")(\s*:\s*))re") + kMemberValue,
      boost::regex::perl | boost::regex::icase);
  return pattern;
}

const boost::regex& HeaderPattern() {
  static const boost::regex pattern(R"re((\bAuthorization[ \t]*:[ \t]*)[^\r\n]*)re",
                                    boost::regex::perl | boost::regex::icase);
  return pattern;
}

std::string EscapeForPattern(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (std::string_view(R"(\^$.|?*+()[]{}/-)").find(c) != std::string_view::npos) escaped += '\\';
    escaped += c;
  }
  return escaped;
}

}  // namespace

std::string MaskJsonMember(const std::string& text, const std::string& name) {
  try {
    const boost::regex pattern("(\"" + EscapeForPattern(name) + "\")(\\s*:\\s*)" + kMemberValue, boost::regex::perl);
    return boost::regex_replace(text, pattern, "$1$2\"***\"");
  } catch (const std::exception&) {
    return "***";
  }
}

std::string MaskSecrets(const std::string& text) {
  try {
    std::string masked = boost::regex_replace(text, ParameterPattern(), "$1***");
    masked = boost::regex_replace(masked, JsonMemberPattern(), "$1$2\"***\"");
    return boost::regex_replace(masked, HeaderPattern(), "$1***");
  } catch (const std::exception&) {
    // A text the matcher gives up on is not shown at all.
    return "***";
  }
}

}  // namespace LURNA
