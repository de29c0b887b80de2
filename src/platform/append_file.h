#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

namespace LURNA::platform {

// A file written only at its end (O_APPEND) with write(2) and no buffer of
// its own, so a failed write leaves nothing pending to come out later.
//
// Not thread-safe: the owner serialises its calls. Owns its descriptor.
class AppendFile {
 public:
  AppendFile() = default;
  ~AppendFile() { Close(); }
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Opens `path` for appending, creating it owner-only (0600) when missing;
  // a file open before is closed first.
  std::error_code Open(const std::string& path);
  void Close();
  [[nodiscard]] bool IsOpen() const { return fd_ >= 0; }

  // Writes every byte of `data`. On failure (for example ENOSPC) the error,
  // with `*written` (may be null) telling how many bytes went out before it.
  std::error_code Write(std::string_view data, size_t* written = nullptr);

  // Whether the file is empty or ends with a line feed; true when it cannot
  // be read or is not open.
  [[nodiscard]] bool EndsWithLineBreak() const;

 private:
  int fd_ = -1;
};

}  // namespace LURNA::platform
