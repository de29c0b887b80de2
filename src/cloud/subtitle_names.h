#pragma once

#include <cstddef>
#include <string>

namespace LURNA {

// The names of the files a subtitle becomes: its download beside the video
// and its UTF-8 version in the cache. Each name carries a hash of where the
// file came from, so that two sources whose names agree never share a file,
// and is cut to fit the file system's limit on one name. Pure functions,
// thread-safe.

// Bytes in one file name (NAME_MAX on Linux file systems).
inline constexpr size_t kMaxFileNameBytes = 255;

// `prefix` + `name`, the end of the name's stem cut (never inside a UTF-8
// sequence; the extension kept where it fits) so that the result and
// `reserve` more bytes fit kMaxFileNameBytes. The prefix is never cut.
[[nodiscard]] std::string FitFileName(const std::string& prefix, const std::string& name, size_t reserve = 0);

// "_tmp_" + 8 hex digits of the address's CRC32 + "_" + the address's file
// name (without it when the address names none), leaving room for the
// download's hidden partial file beside it.
[[nodiscard]] std::string SubtitleDownloadName(const std::string& url);

// "encoded_" + `to` + "_" + 8 hex digits of the CRC32 of `source_key` (the
// source's full path) + "_" + `source_name`.
[[nodiscard]] std::string ConvertedFileName(const std::string& to, const std::string& source_key,
                                            const std::string& source_name);

}  // namespace LURNA
