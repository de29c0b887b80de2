#include "foundation/quick_file_hash.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <system_error>
#include <vector>

#include "foundation/file_utils.h"
#include "foundation/log_escape.h"
#include "foundation/logger.h"

namespace LURNA {
namespace {

constexpr size_t kWindowBytes = 65536;
constexpr size_t kBlockBytes = 8192;

static_assert(sizeof(long) >= 8, "file positions must be 64-bit");

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

std::string ErrnoText(int err) { return std::error_code(err, std::generic_category()).message(); }

// Reads up to one window into `out` in blocks; the bytes not read stay zero.
// False on a read error (end of file is not one).
bool ReadWindow(std::FILE* file, unsigned char* out, size_t& got) {
  got = 0;
  while (got < kWindowBytes) {
    size_t n = std::fread(out + got, 1, kBlockBytes, file);
    got += n;
    if (n < kBlockBytes) break;
  }
  return std::ferror(file) == 0;
}

}  // namespace

std::string QuickFileHash(const std::string& path) {
  if (!Exists(path) || !IsRegular(path)) {
    LU_LOG(ERROR, "Invalid file!");
    return {};
  }

  FilePtr file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    LU_LOG(ERROR, "QuickFileHash: cannot open %s: %s", LogEscape(path).c_str(), ErrnoText(errno).c_str());
    return {};
  }

  std::vector<unsigned char> buffer(2 * kWindowBytes, 0);
  size_t got_a = 0;
  size_t got_b = 0;
  bool ok = ReadWindow(file.get(), buffer.data(), got_a);
  // A file shorter than one window has no second window: it stays zero and
  // the position stays at the end of the first.
  if (ok && got_a == kWindowBytes) {
    ok = std::fseek(file.get(), -static_cast<long>(kWindowBytes), SEEK_END) == 0 &&
         ReadWindow(file.get(), buffer.data() + kWindowBytes, got_b);
  }
  long position = ok ? std::ftell(file.get()) : -1;
  if (!ok || position < 0) {
    LU_LOG(ERROR, "QuickFileHash: cannot read %s: %s", LogEscape(path).c_str(), ErrnoText(errno).c_str());
    return {};
  }

  uint64_t sum = 0;
  for (size_t i = 0; i < buffer.size(); i += 8) {
    uint64_t word = 0;
    for (size_t b = 0; b < 8; ++b) word |= static_cast<uint64_t>(buffer[i + b]) << (8 * b);
    sum += word;
  }
  // The size term is the end position truncated to a signed 32-bit number and
  // sign-extended, as stored fingerprints were made with a 32-bit position.
  // Files of 2 GiB and more keep the same formula (their term wraps), while
  // their second window is still the real last 64 KiB.
  sum += static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(position))));

  char text[24];
  std::snprintf(text, sizeof(text), "%llx", static_cast<unsigned long long>(sum));
  return text;
}

}  // namespace LURNA
