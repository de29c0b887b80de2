#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace LURNA {

namespace platform {
class RegularFile;
}  // namespace platform

// What reading a media file once found: its size, last write time (in the
// file system's own ticks, so that any write shows) and fingerprint.
struct FileFacts {
  int64_t size = -1;
  int64_t write_time = 0;     // nanoseconds since 1970
  int64_t write_seconds = 0;  // the same, as seconds since 1970 (UTC), cut to whole seconds
  std::string luhash;
};

// Hands a fingerprint just computed on to the one other reader of the same
// file, so that it is computed once: an audio file is read by the album
// sync (its track description) and by the import (its row), in either
// order. A fact is taken at most once and only while the file's size and
// write time are still the ones it was computed for; a file written since
// is read again. At most `capacity` facts are kept, the oldest going first,
// so facts nobody takes cost a bounded amount of memory.
//
// Thread-safe: every operation takes the memo's own mutex, briefly.
class FingerprintMemo {
 public:
  static constexpr size_t kDefaultCapacity = 4096;

  explicit FingerprintMemo(size_t capacity = kDefaultCapacity) : capacity_(capacity > 0 ? capacity : 1) {}
  FingerprintMemo(const FingerprintMemo&) = delete;
  FingerprintMemo& operator=(const FingerprintMemo&) = delete;

  // Keeps `facts` of `path` for the next Take (replacing older ones).
  void Put(const std::string& path, FileFacts facts);
  // The fingerprint kept for `path` when the file still has `size` and
  // `write_time`; it is forgotten either way.
  [[nodiscard]] std::optional<std::string> Take(const std::string& path, int64_t size, int64_t write_time);
  void Clear();

  [[nodiscard]] size_t SizeForTest() const;

 private:
  const size_t capacity_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, FileFacts> facts_;  // guarded by mutex_
  std::deque<std::string> order_;                     // guarded by mutex_; oldest Put first (may name taken paths)
};

// The size and write time of `path` now; nullopt when they cannot be read.
[[nodiscard]] std::optional<FileFacts> StatFacts(const std::string& path);
// The same of a file already open.
[[nodiscard]] FileFacts FactsOf(const platform::RegularFile& file);

}  // namespace LURNA
