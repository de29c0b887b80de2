#pragma once

#include <cstddef>
#include <istream>
#include <string>

namespace LURNA {

// Message digests as upper-case hexadecimal text without separators.
// Reentrant: every call builds its own pipe. Each function returns an empty
// text, with one ERROR line, when the digest cannot be computed; callers
// treat the empty text as "no digest".

// `algorithm` is a Botan hash name ("MD5", "SHA-1", "CRC32", ...).
[[nodiscard]] std::string Hash(const std::string& algorithm, const void* data, size_t length);
// The digest of everything that can still be read from `stream`.
[[nodiscard]] std::string HashStream(const std::string& algorithm, std::istream& stream);

[[nodiscard]] std::string Md5Hex(const void* data, size_t length);    // 32 digits
[[nodiscard]] std::string Sha1Hex(const void* data, size_t length);   // 40 digits
[[nodiscard]] std::string Crc32Hex(const void* data, size_t length);  // 8 digits, ISO 3309

// Digests of a regular file's content; empty when `path` is not a regular
// file or cannot be read.
[[nodiscard]] std::string FileMd5Hex(const std::string& path);
[[nodiscard]] std::string FileSha1Hex(const std::string& path);
[[nodiscard]] std::string FileCrc32Hex(const std::string& path);

}  // namespace LURNA
