#include "foundation/secret_mask.h"

#include <boost/regex.hpp>

#include <exception>

namespace LURNA {
namespace {

const boost::regex& ParameterPattern() {
  static const boost::regex pattern(R"re(((?:^|[?&;\s])(?:token|password|signature|authorization)=)[^&#\s]*)re",
                                    boost::regex::perl | boost::regex::icase);
  return pattern;
}

// A quoted name, the colon, then a string that may lack its closing quote,
// or a bare number.
const boost::regex& JsonMemberPattern() {
  static const boost::regex pattern(
      R"re(("(?:[^"\\]|\\.)*(?:token|password|signature)"|"authorization")(\s*:\s*)(?:"(?:[^"\\]|\\.)*"?|-?[0-9][^,}\]\s]*))re",
      boost::regex::perl | boost::regex::icase);
  return pattern;
}

const boost::regex& HeaderPattern() {
  static const boost::regex pattern(R"re((\bAuthorization[ \t]*:[ \t]*)[^\r\n]*)re",
                                    boost::regex::perl | boost::regex::icase);
  return pattern;
}

}  // namespace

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
