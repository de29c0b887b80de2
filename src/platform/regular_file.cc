/*
 * Opens a path to a regular file without being led elsewhere by another user's link, then reads
 * and seeks through the descriptor. OpenBelow first lets OpenFast try to settle the path with
 * openat2, and otherwise walks it, keeping a folder descriptor and a queue of components still to
 * resolve. Both routes look at the entry through an O_PATH descriptor, open it again for reading,
 * and compare the two by device and inode. A failed open gives a closed object and an error in
 * `ec`, which the predicates at the end classify.
 */
#include "platform/regular_file.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <string>
#include <string_view>
#include <utility>

namespace LURNA::platform {
namespace {

constexpr int kOpenFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW;
// A look at an entry that opens nothing: no device or pipe is touched.
constexpr int kLookFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;

std::error_code LastError() { return {errno, std::generic_category()}; }
std::error_code Errno(int value) { return {value, std::generic_category()}; }

std::error_code NotRegular() { return std::make_error_code(std::errc::invalid_argument); }

// Errors of our own, where no errno says it.
enum class FileError { kForeignLink = 1, kReplaced, kChanged };

// A category of its own keeps these values apart from errno numbers: kForeignLink is 1, which in
// the generic category would be EPERM.
class FileErrorCategory : public std::error_category {
 public:
  [[nodiscard]] const char* name() const noexcept override { return "regular file"; }
  [[nodiscard]] std::string message(int value) const override {
    switch (static_cast<FileError>(value)) {
      case FileError::kForeignLink:
        return "a link of another user";
      case FileError::kReplaced:
        return "replaced while it was opened";
      case FileError::kChanged:
        return "not the file that was checked";
    }
    return "unknown";
  }
};

const std::error_category& FileCategory() {
  // Error codes compare equal only when their categories are the same object, so one instance
  // serves the whole process; the predicates at the end depend on it.
  static const FileErrorCategory category;
  return category;
}

std::error_code MakeError(FileError error) { return {static_cast<int>(error), FileCategory()}; }

bool SameEntry(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

int64_t Nanoseconds(const struct timespec& time) {
  return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

FileIdentity IdentityOf(const struct stat& opened) {
  FileIdentity identity;
  identity.device = static_cast<uint64_t>(opened.st_dev);
  identity.inode = static_cast<uint64_t>(opened.st_ino);
  identity.size = static_cast<int64_t>(opened.st_size);
  identity.mtime_ns = Nanoseconds(opened.st_mtim);
  return identity;
}

// A descriptor that closes itself.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(-1); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    // The source is emptied before Reset runs, so a self-move keeps the descriptor: fd_ is -1 by
    // then, and nothing is closed.
    Reset(std::exchange(other.fd_, -1));
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  explicit operator bool() const { return fd_ >= 0; }
  [[nodiscard]] int get() const { return fd_; }

 private:
  void Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int fd_;
};

// The target of the link `fd` (opened O_PATH | O_NOFOLLOW) names.
bool ReadLink(int fd, std::string& target) {
  std::string buffer(256, '\0');
  for (;;) {
    // The empty path makes the call read the link behind `fd` itself, so a link swapped in under
    // the name cannot change the answer.
    const ssize_t n = ::readlinkat(fd, "", buffer.data(), buffer.size());
    if (n < 0) return false;
    // readlinkat cuts a long target without an error, so a full buffer may hold only part of it. A
    // 300-byte target fills the 256 bytes, the buffer doubles to 512, and the next read returns
    // 300, which fits.
    if (static_cast<size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<size_t>(n));
      target = std::move(buffer);
      return true;
    }
    if (buffer.size() >= 65536) {
      errno = ENAMETOOLONG;
      return false;
    }
    buffer.resize(buffer.size() * 2);
  }
}

// Puts the components of `path` in front of `rest`, in order.
void PushFront(std::deque<std::string>& rest, std::string_view path) {
  // Empty components vanish: "/a//b/" gives a, b, and with c already waiting the queue becomes a,
  // b, c.
  std::deque<std::string> parts;
  size_t begin = 0;
  while (begin <= path.size()) {
    const size_t end = std::min(path.find('/', begin), path.size());
    if (end > begin) parts.emplace_back(path.substr(begin, end - begin));
    begin = end + 1;
  }
  rest.insert(rest.begin(), parts.begin(), parts.end());
}

// openat2 with RESOLVE_NO_SYMLINKS, where the kernel has it (5.6 on);
// -1 with errno ENOSYS where it does not.
int OpenNoLinks(int dir, const char* path, int flags) {
  static std::atomic<bool> missing{false};
  if (missing.load(std::memory_order_relaxed)) {
    errno = ENOSYS;
    return -1;
  }
  open_how how{};
  how.flags = static_cast<uint64_t>(flags);
  how.resolve = RESOLVE_NO_SYMLINKS;
  const long fd = ::syscall(SYS_openat2, dir, path, &how, sizeof how);
  if (fd < 0 && (errno == ENOSYS || errno == EPERM)) {
    // Not there, or refused by a seccomp filter: the walk does without.
    missing.store(true, std::memory_order_relaxed);
    errno = ENOSYS;
  }
  return static_cast<int>(fd);
}

bool IsBelow(const std::string& base, const std::string& path) {
  if (base == "/") return path.size() > 1 && path.front() == '/';
  // "/data/x" is below "/data"; "/database" is not, for want of a slash after the prefix, nor is
  // "/data/", which names nothing further.
  return path.size() > base.size() + 1 && path.compare(0, base.size(), base) == 0 && path[base.size()] == '/';
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

RegularFile::~RegularFile() { Close(); }

RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), identity_(other.identity_) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    identity_ = other.identity_;
  }
  return *this;
}

RegularFile RegularFile::Open(const std::string& path, std::error_code& ec) {
  return OpenBelow(FolderOf(path), path, ec);
}

RegularFile RegularFile::OpenBelow(const std::string& given_base, const std::string& path, std::error_code& ec) {
  ec.clear();
  RegularFile file;
  const std::string base = IsBelow(given_base, path) ? given_base : FolderOf(path);
  // With base "/a" and path "/a/b/c" this is "/b/c". A base of "." need not be a prefix of the
  // path, as with a bare "x", so the path is kept whole.
  const std::string_view relative = std::string_view(path).substr(base == "." ? 0 : base.size());
  // The folder the user chose is opened as it is named, links and all.
  Fd dir(::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) {
    ec = LastError();
    return file;
  }
  // Most paths hold no link at all: one call resolves them, refusing any
  // link on the way; a path with a link is walked one component at a time.
  std::string rest_text(relative);
  // A leading slash would make the lookup start at the root and ignore `dir`.
  rest_text.erase(0, rest_text.find_first_not_of('/'));
  if (OpenFast(dir.get(), rest_text, file, ec)) return file;
  std::deque<std::string> rest;
  PushFront(rest, relative);
  const uid_t me = ::geteuid();
  int links = 0;
  while (!rest.empty()) {
    const std::string name = std::move(rest.front());
    rest.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      // Opened from the folder reached so far, so after a followed link ".." is the parent of the
      // folder the link led to, not of the one holding the link.
      Fd up(::openat(dir.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!up) {
        ec = LastError();
        return file;
      }
      dir = std::move(up);
      continue;
    }
    Fd entry(::openat(dir.get(), name.c_str(), kLookFlags));
    if (!entry) {
      ec = LastError();
      return file;
    }
    struct stat look {};
    if (::fstat(entry.get(), &look) != 0) {
      ec = LastError();
      return file;
    }
    if (S_ISLNK(look.st_mode)) {
      // Owner and target from the one link looked at: another user's link
      // is never followed, so nobody can point us at a file of ours.
      if (look.st_uid != me) {
        ec = MakeError(FileError::kForeignLink);
        return file;
      }
      std::string target;
      // Counted over the whole path, so links that point at each other end with ELOOP at the 41st.
      if (++links > kMaxLinks) {
        ec = Errno(ELOOP);
        return file;
      }
      if (!ReadLink(entry.get(), target)) {
        ec = LastError();
        return file;
      }
      if (target.empty()) {
        ec = Errno(ENOENT);
        return file;
      }
      // A relative target goes on from `dir`, still the folder that holds the link; only an
      // absolute one starts again at the root.
      if (target.front() == '/') {
        Fd root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!root) {
          ec = LastError();
          return file;
        }
        dir = std::move(root);
      }
      // For link/c where link points to x/y, the queue becomes x, y, c, and links among those get
      // the same owner check.
      PushFront(rest, target);
      continue;
    }
    if (!rest.empty()) {
      if (!S_ISDIR(look.st_mode)) {
        ec = Errno(ENOTDIR);
        return file;
      }
      // Later lookups start from this descriptor, so renaming or replacing the folder no longer
      // changes where the walk is.
      dir = std::move(entry);
      continue;
    }
    // The last entry: opened only when it is a regular file, and only the
    // one looked at.
    if (!S_ISREG(look.st_mode)) {
      ec = NotRegular();
      return file;
    }
    // An O_PATH descriptor cannot be read, so the entry is opened again by name; the name may lead
    // to another file since the look, hence the comparison that follows.
    const int fd = ::openat(dir.get(), name.c_str(), kOpenFlags);
    if (fd < 0) {
      // A link put in its place meanwhile.
      ec = errno == ELOOP ? MakeError(FileError::kReplaced) : LastError();
      return file;
    }
    file.fd_ = fd;
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) {
      ec = LastError();
      file.Close();
      return file;
    }
    if (!S_ISREG(opened.st_mode) || !SameEntry(opened, look)) {
      ec = MakeError(FileError::kReplaced);
      file.Close();
      return file;
    }
    file.identity_ = IdentityOf(opened);
    return file;
  }
  // The path ends on a folder.
  ec = NotRegular();
  return file;
}

// True means settled: either `file` is open or `ec` says why not. False leaves both untouched,
// which lets OpenBelow start the walk from the same `dir`.
bool RegularFile::OpenFast(int dir, const std::string& relative, RegularFile& file, std::error_code& ec) {
  if (relative.empty()) return false;
  Fd entry(OpenNoLinks(dir, relative.c_str(), kLookFlags));
  if (!entry) return false;  // a link on the way (ELOOP), no openat2, or an error the walk reports
  struct stat look {};
  // RESOLVE_NO_SYMLINKS with O_PATH | O_NOFOLLOW still opens a link that is the last component, as
  // the link itself; it is left to the walk, which checks its owner.
  if (::fstat(entry.get(), &look) != 0 || S_ISLNK(look.st_mode)) return false;
  if (!S_ISREG(look.st_mode)) {
    ec = NotRegular();
    return true;
  }
  const int fd = OpenNoLinks(dir, relative.c_str(), kOpenFlags);
  if (fd < 0) {
    ec = errno == ELOOP ? MakeError(FileError::kReplaced) : LastError();
    return true;
  }
  file.fd_ = fd;
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) {
    ec = LastError();
    file.Close();
    return true;
  }
  if (!S_ISREG(opened.st_mode) || !SameEntry(opened, look)) {
    ec = MakeError(FileError::kReplaced);
    file.Close();
    return true;
  }
  file.identity_ = IdentityOf(opened);
  return true;
}

RegularFile RegularFile::OpenBelowAs(const std::string& base, const std::string& path, const FileIdentity& expected,
                                     std::error_code& ec) {
  RegularFile file = OpenBelow(base, path, ec);
  // Checked on the open descriptor, so the file that passes is the one later read, whatever
  // happens to its name.
  if (file.is_open() && file.identity() != expected) {
    ec = MakeError(FileError::kChanged);
    file.Close();
  }
  return file;
}

int64_t RegularFile::Read(void* buffer, size_t length, std::error_code& ec) {
  ec.clear();
  if (fd_ < 0) {
    ec = std::make_error_code(std::errc::bad_file_descriptor);
    return -1;
  }
  for (;;) {
    ssize_t n = ::read(fd_, buffer, length);
    if (n >= 0) return static_cast<int64_t>(n);
    if (errno == EINTR) continue;
    ec = LastError();
    return -1;
  }
}

int64_t RegularFile::SeekFromEnd(int64_t back, std::error_code& ec) {
  ec.clear();
  // With 100 bytes in the file, `back` 10 moves to 90 and 0 to the end; `back` 101 would land
  // before the start, so lseek fails and the position stays.
  off_t position = ::lseek(fd_, static_cast<off_t>(-back), SEEK_END);
  if (position < 0) {
    ec = LastError();
    return -1;
  }
  return static_cast<int64_t>(position);
}

int64_t RegularFile::SeekTo(int64_t offset, std::error_code& ec) {
  ec.clear();
  off_t position = ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET);
  if (position < 0) {
    ec = LastError();
    return -1;
  }
  return static_cast<int64_t>(position);
}

int64_t RegularFile::Position(std::error_code& ec) const {
  ec.clear();
  off_t position = ::lseek(fd_, 0, SEEK_CUR);
  if (position < 0) {
    ec = LastError();
    return -1;
  }
  return static_cast<int64_t>(position);
}

// Leaves -1 behind, so the destructor does not close what the new owner holds; the identity stays
// readable.
int RegularFile::Release() { return std::exchange(fd_, -1); }

void RegularFile::Close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

bool IsReadableRegularFile(const std::string& path) {
  std::error_code ec;
  return RegularFile::Open(path, ec).is_open();
}

void CloseDescriptor(int fd) {
  if (fd >= 0) ::close(fd);
}

bool IsNotRegularError(const std::error_code& ec) { return ec == std::errc::invalid_argument; }

bool IsForeignLinkError(const std::error_code& ec) { return ec == MakeError(FileError::kForeignLink); }

bool IsReplacedError(const std::error_code& ec) { return ec == MakeError(FileError::kReplaced); }

bool IsChangedError(const std::error_code& ec) { return ec == MakeError(FileError::kChanged); }

}  // namespace LURNA::platform
