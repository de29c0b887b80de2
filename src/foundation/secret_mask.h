#pragma once

#include <string>

namespace LURNA {

// `text` with the values of credentials written as "***", wherever they
// stand, so that it may go to a log, a trace or the console:
// - URL and form parameters named token, login_token, password, signature
//   or authorization (exactly these names);
// - JSON members whose name ends in "token", "password" or "signature", or
//   is "authorization": string values (also one cut off before its closing
//   quote, so that text that failed to parse can be shown), numbers and
//   bare words of text that is not JSON; null, true, false, objects and
//   arrays stay;
// - "Authorization:" header lines.
// Names compare case-insensitively. Thread-safe.
[[nodiscard]] std::string MaskSecrets(const std::string& text);

// `text` with the value of every JSON member named exactly `name` (case
// matters) written as "***", for answers whose plainly named member holds a
// credential. Values are recognised as by MaskSecrets. Thread-safe.
[[nodiscard]] std::string MaskJsonMember(const std::string& text, const std::string& name);

}  // namespace LURNA
