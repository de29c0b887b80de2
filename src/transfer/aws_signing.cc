/*
 * Turns times, byte ranges and streams into the dates, MACs, digests and Base64 text of S3
 * requests, using libcrypto. An MD5 is reached by two routes: Md5OfStream drains a stream for the
 * hexadecimal and Base64 helpers, while Md5Accumulator is fed piece by piece and can be asked for
 * its value in between. Libcrypto contexts sit in unique_ptr with small deleters, so every early
 * return frees them. Libcrypto failures come back as an empty string or a length of 0.
 */
#include "transfer/aws_signing.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

namespace LURNA {
namespace {

constexpr size_t kReadBlock = 16384;

struct MdContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct EncodeContextFree {
  void operator()(EVP_ENCODE_CTX* context) const { EVP_ENCODE_CTX_free(context); }
};

}  // namespace

std::string FormatHttpDate() { return FormatHttpDate(std::time(nullptr)); }

std::string FormatHttpDate(std::time_t when) {
  // Names written out here: strftime would take them from the process locale.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm utc{};
  // The range checks guard the two name tables below against a bad index. For `when` 0, tm_wday is
  // 4 and tm_year is 70, which gives "Thu, 01 Jan 1970 00:00:00 GMT".
  if (::gmtime_r(&when, &utc) == nullptr || utc.tm_wday < 0 || utc.tm_wday > 6 || utc.tm_mon < 0 || utc.tm_mon > 11) {
    return {};
  }
  char buffer[256];
  std::snprintf(buffer, sizeof(buffer), "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday], utc.tm_mday,
                kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return buffer;
}

std::string HmacSha1Base64(const std::string& key, const std::string& data) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  size_t mac_length = 0;
  if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA1", nullptr, key.data(), key.size(),
                reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, sizeof(mac),
                &mac_length) == nullptr) {
    return {};
  }
  // SHA-1 yields 20 bytes, so the result is 28 characters ending in one '=', too short for a line
  // break.
  return Base64Encode(mac, mac_length);
}

std::string Base64Encode(const unsigned char* bytes, size_t length) {
  std::unique_ptr<EVP_ENCODE_CTX, EncodeContextFree> context(EVP_ENCODE_CTX_new());
  if (!context) return {};
  // Every 48 input bytes make one 64-character line and its break.
  std::vector<unsigned char> out(((length + 47) / 48) * 65 + 1 + 80);
  EVP_EncodeInit(context.get());
  size_t written = 0;
  // EVP_EncodeUpdate takes an int count; feed large inputs in slices.
  constexpr size_t kSlice = 48 * 1024 * 1024;
  // The slice is a multiple of 48, so no partial line is carried between rounds, and its 65 MiB of
  // output still fits the int count. An empty input skips the loop and gives "".
  for (size_t offset = 0; offset < length; offset += kSlice) {
    int part = 0;
    const int slice = static_cast<int>(std::min(kSlice, length - offset));
    if (EVP_EncodeUpdate(context.get(), out.data() + written, &part, bytes + offset, slice) != 1) return {};
    written += static_cast<size_t>(part);
  }
  int tail = 0;
  EVP_EncodeFinal(context.get(), out.data() + written, &tail);
  written += static_cast<size_t>(tail);
  std::string text(reinterpret_cast<const char*>(out.data()), written);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

size_t Md5OfStream(std::istream& in, Md5Digest& digest) {
  std::unique_ptr<EVP_MD_CTX, MdContextFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) return 0;
  std::vector<char> block(kReadBlock);
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    // The last, short read sets the fail bit but still delivers bytes, so gcount decides, not the
    // stream state. 20000 bytes arrive as 16384 and then 3616.
    const auto got = in.gcount();
    if (got > 0 && EVP_DigestUpdate(context.get(), block.data(), static_cast<size_t>(got)) != 1) return 0;
  }
  if (in.bad()) return 0;
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != kMd5Length) return 0;
  return length;
}

namespace {

std::string Hex(const Md5Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : digest) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 0x0F];
  }
  return hex;
}

}  // namespace

std::string Md5HexOfStream(std::istream& in) {
  Md5Digest digest{};
  if (Md5OfStream(in, digest) != kMd5Length) return {};
  return Hex(digest);
}

// Defined here so that the header needs no OpenSSL include; `md` is null when the allocation
// failed.
struct Md5Accumulator::Context {
  std::unique_ptr<EVP_MD_CTX, MdContextFree> md{EVP_MD_CTX_new()};
};

Md5Accumulator::Md5Accumulator() : context_(std::make_unique<Context>()) { Reset(); }

// Defaulted here, where Context is complete, because unique_ptr must be able to delete it.
Md5Accumulator::~Md5Accumulator() = default;

void Md5Accumulator::Reset() {
  // Also clears an earlier failure; without a context the accumulator stays failed.
  failed_ = !context_->md || EVP_DigestInit_ex(context_->md.get(), EVP_md5(), nullptr) != 1;
}

void Md5Accumulator::Add(const char* bytes, size_t length) {
  // A failure sticks until the next Reset, so a digest with a gap in its bytes is never reported.
  if (failed_ || length == 0) return;
  failed_ = EVP_DigestUpdate(context_->md.get(), bytes, length) != 1;
}

std::string Md5Accumulator::Hex() const {
  if (failed_) return {};
  // Finishing a copy leaves the running digest as it is.
  std::unique_ptr<EVP_MD_CTX, MdContextFree> copy(EVP_MD_CTX_new());
  if (!copy || EVP_MD_CTX_copy_ex(copy.get(), context_->md.get()) != 1) return {};
  Md5Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(copy.get(), digest.data(), &length) != 1 || length != kMd5Length) return {};
  // Qualified because the member Hex hides the free function of that name.
  return LURNA::Hex(digest);
}

std::string Md5Base64OfFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return {};
  Md5Digest digest{};
  if (Md5OfStream(file, digest) != kMd5Length) return {};
  return Base64Encode(digest.data(), digest.size());
}

}  // namespace LURNA
