/*
 * Replaces credential values in a text by three regex passes, each of which keeps the captured
 * name and separator ($1) and overwrites what follows.
 */
#include "LuNetwork/credential_mask.h"

#include <boost/regex.hpp>

namespace LURNA {
namespace {

// Non-capturing, so that $1 stays the prefix in both patterns built from it.
constexpr const char* kNames = "(?:token|password|signature|authorization)";

// The name must follow the start, a separator or whitespace: "?token=abc&x=1" becomes
// "?token=***&x=1", while "mytoken=abc" stays.
const boost::regex& ParameterPattern() {
  static const boost::regex pattern(std::string("((?:^|[?&;\\s])") + kNames + "=)[^&#\\s]*", boost::regex::icase);
  return pattern;
}

const boost::regex& JsonMemberPattern() {
  static const boost::regex pattern(std::string("(\"") + kNames + "\"\\s*:\\s*)(?:\"(?:[^\"\\\\]|\\\\.)*\"|[^,}\\]\\s]+)",
                                    boost::regex::icase);
  return pattern;
}

const boost::regex& HeaderPattern() {
  static const boost::regex pattern("(\\bAuthorization[ \\t]*:[ \\t]*)[^\\r\\n]*", boost::regex::icase);
  return pattern;
}

}  // namespace

std::string MaskCredentials(const std::string& text) {
  try {
    std::string masked = boost::regex_replace(text, ParameterPattern(), "$1***");
    masked = boost::regex_replace(masked, JsonMemberPattern(), "$1\"***\"");
    return boost::regex_replace(masked, HeaderPattern(), "$1***");
  } catch (const std::exception&) {
    // A text the matcher gives up on is not shown at all.
    return "***";
  }
}

}  // namespace LURNA
