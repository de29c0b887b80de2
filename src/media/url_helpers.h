#pragma once

#include <string>
#include <vector>

namespace LURNA {

// Pieces of web addresses and links in HTML text, found by regular
// expressions. Pure functions, thread-safe; a regular-expression failure
// (an over-complex search) is logged and counts as no match.

// The dotted host name of an ftp, http or https address that has a "/"
// after the host (and port); "" otherwise.
[[nodiscard]] std::string GetUrlHost(const std::string& url);

// The last path segment of an ftp, http or https address that has an
// extension ("movie.trailer.mp4"); "" when there is none.
[[nodiscard]] std::string GetUrlFileName(const std::string& url);

// A cache file name for `url`: the stem of GetUrlFileName, "_", the first
// six digits of the address's MD5 (upper-case hexadecimal), the extension.
// Just "_" and the digits when the address has no file name.
[[nodiscard]] std::string MakeCacheFileNameFromUrl(const std::string& url);

// Appends the address of every <a href="..."> tag in `html` whose address
// holds only letters, digits, "_", "-", ":", "." and "/", in text order.
// Returns the number of entries in `links` afterwards.
int ExtractHtmlLinks(const std::string& html, std::vector<std::string>& links);

}  // namespace LURNA
