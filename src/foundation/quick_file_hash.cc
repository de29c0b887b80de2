#include "foundation/quick_file_hash.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

#include "foundation/file_utils.h"
#include "foundation/log_escape.h"
#include "foundation/logger.h"
#include "platform/regular_file.h"

namespace LURNA {
namespace {

constexpr size_t kWindowBytes = 65536;

// Reads up to one window into `out`; the bytes not read stay zero. A short
// read of a regular file is its end. False on a read error.
bool ReadWindow(platform::RegularFile& file, unsigned char* out, size_t& got, std::error_code& ec) {
  got = 0;
  while (got < kWindowBytes) {
    const int64_t n = file.Read(out + got, kWindowBytes - got, ec);
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return true;
}

// The sum of the buffer's little-endian 64-bit words.
uint64_t SumOfWords(const unsigned char* data, size_t size) {
  uint64_t sum = 0;
  for (size_t i = 0; i + 8 <= size; i += 8) {
    uint64_t word = 0;
    std::memcpy(&word, data + i, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    sum += word;
  }
  return sum;
}

// The sum of the words of a window's `got` bytes, the last word padded with
// zeros (a window holds a whole number of words).
uint64_t SumOfRead(unsigned char* window, size_t got) {
  const size_t padded = (got + 7) / 8 * 8;
  std::memset(window + got, 0, padded - got);
  return SumOfWords(window, padded);
}

}  // namespace

std::string QuickFileHash(const std::string& path) {
  std::error_code ec;
  platform::RegularFile file = platform::RegularFile::Open(path, ec);
  if (!file.is_open()) {
    // Asked only now, so that a fingerprint costs no look of its own.
    if (!Exists(path) || IsValidDirectory(path)) {
      LU_LOG(ERROR, "Invalid file!");
    } else if (platform::IsNotRegularError(ec)) {
      // A pipe or a device with a media name: never read, it could block or never end.
      LU_LOG(DEBUG, "QuickFileHash: not a regular file, skipped: %s", LogEscape(path).c_str());
    } else {
      LU_LOG(ERROR, "QuickFileHash: cannot open %s: %s", LogEscape(path).c_str(), ec.message().c_str());
    }
    return {};
  }
  return QuickFileHash(file, path);
}

std::string QuickFileHash(platform::RegularFile& file, const std::string& path) {
  std::error_code ec;
  // Not cleared: only the bytes read are summed (a window's last word padded
  // with zeros), which is the sum of the two windows with the rest zero.
  const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(2 * kWindowBytes);
  size_t got_a = 0;
  size_t got_b = 0;
  bool ok = ReadWindow(file, buffer.get(), got_a, ec);
  // A file shorter than one window has no second window: it stays zero and
  // the position stays at the end of the first.
  if (ok && got_a == kWindowBytes) {
    ok = file.SeekFromEnd(static_cast<int64_t>(kWindowBytes), ec) >= 0 &&
         ReadWindow(file, buffer.get() + kWindowBytes, got_b, ec);
  }
  const int64_t position = ok ? file.Position(ec) : -1;
  if (!ok || position < 0) {
    LU_LOG(ERROR, "QuickFileHash: cannot read %s: %s", LogEscape(path).c_str(), ec.message().c_str());
    return {};
  }

  uint64_t sum = SumOfRead(buffer.get(), got_a) + SumOfRead(buffer.get() + kWindowBytes, got_b);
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
