#include "foundation/json_secrets.h"

#include <boost/regex.hpp>

namespace LURNA {

std::string MaskJsonSecrets(const std::string& text) {
  // A quoted name, the colon, then a string value that may lack its closing quote.
  static const boost::regex kSecretMember(
      R"re(("(?:[^"\\]|\\.)*(?:token|password|signature)"|"authorization")(\s*:\s*)"(?:[^"\\]|\\.)*"?)re",
      boost::regex::perl | boost::regex::icase);
  return boost::regex_replace(text, kSecretMember, "$1$2\"***\"");
}

}  // namespace LURNA
