#pragma once

#include <array>
#include <cstddef>
#include <ctime>
#include <istream>
#include <memory>
#include <string>

namespace LURNA {

// Dates, digests and encodings for S3 request signatures (AWS signature
// version 2). Digests come from OpenSSL's libcrypto. Pure functions,
// thread-safe.

inline constexpr size_t kMd5Length = 16;
using Md5Digest = std::array<unsigned char, kMd5Length>;

// The current time (or `when`) in UTC as "%a, %d %b %Y %H:%M:%S GMT" with
// the English day and month names, whatever the process locale.
[[nodiscard]] std::string FormatHttpDate();
[[nodiscard]] std::string FormatHttpDate(std::time_t when);

// Base64 of the HMAC-SHA1 (RFC 2104) of `data` under `key`; "" when the
// crypto library fails.
[[nodiscard]] std::string HmacSha1Base64(const std::string& key, const std::string& data);

// Standard Base64 with '=' padding. The encoder breaks its output after every
// 64 characters; those breaks stay, the final one is removed.
[[nodiscard]] std::string Base64Encode(const unsigned char* bytes, size_t length);

// MD5 of the rest of `in`, read in blocks of 16384 bytes until the stream
// fails. Returns the digest length (16), or 0 when the crypto library fails
// or the stream breaks (not merely ends).
size_t Md5OfStream(std::istream& in, Md5Digest& digest);

// Lower-case hexadecimal MD5 of the rest of `in`; "" on failure.
[[nodiscard]] std::string Md5HexOfStream(std::istream& in);

// Base64 of the MD5 of the file's bytes; "" when it cannot be read.
[[nodiscard]] std::string Md5Base64OfFile(const std::string& path);

// The MD5 of bytes given piece by piece, as a request body is sent.
// Not thread-safe: one owner feeds and reads it.
class Md5Accumulator {
 public:
  Md5Accumulator();
  ~Md5Accumulator();
  Md5Accumulator(const Md5Accumulator&) = delete;
  Md5Accumulator& operator=(const Md5Accumulator&) = delete;

  // Starts again with no bytes.
  void Reset();
  void Add(const char* bytes, size_t length);
  // Lower-case hexadecimal MD5 of the bytes added since the last Reset; ""
  // when the crypto library failed. Adding nothing is the empty body's MD5.
  [[nodiscard]] std::string Hex() const;

 private:
  struct Context;
  std::unique_ptr<Context> context_;
  bool failed_ = false;
};

}  // namespace LURNA
