#pragma once

#include <string>

namespace LURNA {

namespace platform {
class RegularFile;
}  // namespace platform

// The `luhash` fingerprint of a media file: the wrapping 64-bit sum of the
// little-endian words of its first and last 64 KiB (zero-padded) plus its
// size, as lower-case hexadecimal without leading zeros ("0" for an empty
// file). Reads at most 128 KiB whatever the file's size. Reentrant.
//
// The file is read as a platform::RegularFile (read-only, non-blocking; a
// link to a regular file reads as that file). Returns an empty text when
// `path` is missing or a directory (ERROR "Invalid file!"), a pipe, a
// device or a socket (one DEBUG line: such a file is never read), or cannot
// be opened or read (ERROR), so that no wrong fingerprint is ever stored or
// sent; callers treat the empty text as "try again later".
[[nodiscard]] std::string QuickFileHash(const std::string& path);

// The same of a file already open at its start (`path` names it in the
// log), so that its size and time as opened describe what was read.
[[nodiscard]] std::string QuickFileHash(platform::RegularFile& file, const std::string& path);

}  // namespace LURNA
