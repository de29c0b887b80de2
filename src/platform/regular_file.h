#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>

namespace LURNA::platform {

// Which file an open descriptor is, and as what it was opened: the same
// identity later means the same file, unchanged.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t mtime_ns = 0;  // modification time, nanoseconds since 1970

  bool operator==(const FileIdentity&) const = default;
};

// A regular file opened read-only, for reading what a user's folders hold.
//
// Nothing a disk holds may block or stall a reader, and nobody else may
// point the reader at another file: below a given folder (a watch folder)
// the path is opened one component at a time, each with O_NOFOLLOW from the
// folder before it, so that no link on the way is followed unseen. A
// symbolic link, on any component, is followed only when it belongs to
// this process's effective user; another user's link (in a folder others
// may write to) is refused. The last entry is looked at before it is
// opened (a named pipe, a device or a socket is refused without being
// opened, so that opening has no side effect), then opened read-only with
// O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, and must be the entry
// looked at: one replaced meanwhile is refused.
//
// Owns its descriptor (closed by the destructor); movable, not copyable.
// One object is used by one thread at a time.
class RegularFile {
 public:
  // Links followed while one path is opened, as the kernel allows.
  static constexpr int kMaxLinks = 40;

  RegularFile() = default;
  ~RegularFile();
  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&& other) noexcept;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;

  // `path` (absolute, lexically normal) opened below `base`, the folder the
  // user chose, which is opened as it is named; every component after it
  // is opened as the class comment says. A `path` not below `base` is
  // opened below its own folder. Returns the open file, or a closed object
  // and `ec`: the errno of a look or an open (ENOENT, EACCES, ELOOP,
  // ENOTDIR, ...), or one for which IsNotRegularError holds when the entry
  // is not a regular file, IsForeignLinkError for another user's link on
  // the way, IsReplacedError for an entry replaced meanwhile.
  [[nodiscard]] static RegularFile OpenBelow(const std::string& base, const std::string& path, std::error_code& ec);
  // OpenBelow the path's own folder: only its last component is looked at.
  [[nodiscard]] static RegularFile Open(const std::string& path, std::error_code& ec);
  // OpenBelow, and the file must still be `expected`: another file, or
  // this one changed, is refused (IsChangedError).
  [[nodiscard]] static RegularFile OpenBelowAs(const std::string& base, const std::string& path,
                                               const FileIdentity& expected, std::error_code& ec);

  [[nodiscard]] bool is_open() const { return fd_ >= 0; }
  // Size and modification time as the open descriptor saw them.
  [[nodiscard]] int64_t size() const { return identity_.size; }
  [[nodiscard]] int64_t mtime_ns() const { return identity_.mtime_ns; }
  [[nodiscard]] const FileIdentity& identity() const { return identity_; }
  [[nodiscard]] int descriptor() const { return fd_; }

  // Reads up to `length` bytes at the current position; the count read (0
  // at the end), or -1 with `ec`.
  int64_t Read(void* buffer, size_t length, std::error_code& ec);
  // Moves to `back` bytes before the end; the new position, or -1 with `ec`.
  int64_t SeekFromEnd(int64_t back, std::error_code& ec);
  // Moves to `offset` from the start; the new position, or -1 with `ec`.
  int64_t SeekTo(int64_t offset, std::error_code& ec);
  // The current position, or -1 with `ec`.
  int64_t Position(std::error_code& ec) const;

  // Gives the descriptor up to a new owner (who must close it); the object
  // is closed afterwards.
  [[nodiscard]] int Release();

 private:
  // The rest of the path after `dir` opened in one call that follows no
  // link; false (nothing decided) when a link is on the way or the kernel
  // has no such call, so that the path is walked one component at a time.
  static bool OpenFast(int dir, const std::string& relative, RegularFile& file, std::error_code& ec);
  void Close();

  int fd_ = -1;
  FileIdentity identity_;
};

// Whether `path` (a final link followed) is a regular file this process can
// open for reading. Opens nothing but regular files.
[[nodiscard]] bool IsReadableRegularFile(const std::string& path);

// Closes a descriptor handed out by RegularFile::Release that its new owner
// did not take.
void CloseDescriptor(int fd);

// Whether an error of RegularFile::Open means "not a regular file".
[[nodiscard]] bool IsNotRegularError(const std::error_code& ec);
// Whether it means "a link that belongs to another user", on any component.
[[nodiscard]] bool IsForeignLinkError(const std::error_code& ec);
// Whether it means "replaced between the look and the open" (worth another look).
[[nodiscard]] bool IsReplacedError(const std::error_code& ec);
// Whether it means "not the file expected" (OpenBelowAs).
[[nodiscard]] bool IsChangedError(const std::error_code& ec);

}  // namespace LURNA::platform
