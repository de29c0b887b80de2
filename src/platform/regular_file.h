#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>

namespace LURNA::platform {

// A regular file opened read-only, for reading what a user's folders hold.
//
// Nothing a disk holds may block or stall a reader: the file is looked at
// first (a named pipe, a device or a socket is refused without being
// opened, so that opening has no side effect), then opened read-only with
// O_NONBLOCK | O_CLOEXEC | O_NOCTTY, and checked again through the open
// descriptor. A final symbolic link is followed only when it belongs to
// this process's effective user: a link to a regular file then reads as
// that file; another user's link (in a folder others may write to) is
// refused, so that nobody else can make the reader take a file of ours
// from elsewhere. An entry replaced between the look and the open is
// refused too.
//
// Owns its descriptor (closed by the destructor); movable, not copyable.
// One object is used by one thread at a time.
class RegularFile {
 public:
  RegularFile() = default;
  ~RegularFile();
  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&& other) noexcept;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;

  // The open file, or a closed object and `ec`: the errno of the look or
  // the open (ENOENT, EACCES, ELOOP, ...), or one for which IsNotRegularError
  // holds when the entry is not a regular file, IsForeignLinkError for
  // another user's link, IsReplacedError for an entry replaced meanwhile.
  [[nodiscard]] static RegularFile Open(const std::string& path, std::error_code& ec);

  [[nodiscard]] bool is_open() const { return fd_ >= 0; }
  // Size and modification time as the open descriptor saw them.
  [[nodiscard]] int64_t size() const { return size_; }
  [[nodiscard]] int64_t mtime_ns() const { return mtime_ns_; }
  [[nodiscard]] int descriptor() const { return fd_; }

  // Reads up to `length` bytes at the current position; the count read (0
  // at the end), or -1 with `ec`.
  int64_t Read(void* buffer, size_t length, std::error_code& ec);
  // Moves to `back` bytes before the end; the new position, or -1 with `ec`.
  int64_t SeekFromEnd(int64_t back, std::error_code& ec);
  // The current position, or -1 with `ec`.
  int64_t Position(std::error_code& ec) const;

  // Gives the descriptor up to a new owner (who must close it); the object
  // is closed afterwards.
  [[nodiscard]] int Release();

 private:
  void Close();

  int fd_ = -1;
  int64_t size_ = 0;
  int64_t mtime_ns_ = 0;
};

// Whether `path` (a final link followed) is a regular file this process can
// open for reading. Opens nothing but regular files.
[[nodiscard]] bool IsReadableRegularFile(const std::string& path);

// Closes a descriptor handed out by RegularFile::Release that its new owner
// did not take.
void CloseDescriptor(int fd);

// Whether an error of RegularFile::Open means "not a regular file".
[[nodiscard]] bool IsNotRegularError(const std::error_code& ec);
// Whether it means "a final link that belongs to another user".
[[nodiscard]] bool IsForeignLinkError(const std::error_code& ec);
// Whether it means "replaced between the look and the open" (worth another look).
[[nodiscard]] bool IsReplacedError(const std::error_code& ec);

}  // namespace LURNA::platform
