#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace LURNA::platform {
namespace {

constexpr int kOpenFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

std::error_code LastError() { return {errno, std::generic_category()}; }

std::error_code NotRegular() { return std::make_error_code(std::errc::invalid_argument); }

// Errors of our own, where no errno says it.
enum class FileError { kForeignLink = 1, kReplaced };

class FileErrorCategory : public std::error_category {
 public:
  [[nodiscard]] const char* name() const noexcept override { return "regular file"; }
  [[nodiscard]] std::string message(int value) const override {
    switch (static_cast<FileError>(value)) {
      case FileError::kForeignLink:
        return "a link of another user";
      case FileError::kReplaced:
        return "replaced while it was opened";
    }
    return "unknown";
  }
};

const std::error_category& FileCategory() {
  static const FileErrorCategory category;
  return category;
}

std::error_code MakeError(FileError error) { return {static_cast<int>(error), FileCategory()}; }

bool SameEntry(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

int64_t Nanoseconds(const struct timespec& time) {
  return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

}  // namespace

RegularFile::~RegularFile() { Close(); }

RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_), mtime_ns_(other.mtime_ns_) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
    mtime_ns_ = other.mtime_ns_;
  }
  return *this;
}

RegularFile RegularFile::Open(const std::string& path, std::error_code& ec) {
  ec.clear();
  RegularFile file;
  // The entry itself first: another user's link is not followed, so that
  // nobody can point the reader at a file of ours they cannot read.
  struct stat entry {};
  if (::lstat(path.c_str(), &entry) != 0) {
    ec = LastError();
    return file;
  }
  const bool link = S_ISLNK(entry.st_mode);
  if (link && entry.st_uid != ::geteuid()) {
    ec = MakeError(FileError::kForeignLink);
    return file;
  }
  // A look before the open: opening a device or a pipe can have effects of its own.
  struct stat look = entry;
  if (link && ::stat(path.c_str(), &look) != 0) {
    ec = LastError();
    return file;
  }
  if (!S_ISREG(look.st_mode)) {
    ec = NotRegular();
    return file;
  }
  int fd = ::open(path.c_str(), kOpenFlags);
  if (fd < 0) {
    ec = LastError();
    return file;
  }
  file.fd_ = fd;
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) {
    ec = LastError();
    file.Close();
    return file;
  }
  if (!S_ISREG(opened.st_mode)) {
    ec = NotRegular();
    file.Close();
    return file;
  }
  // The entry may have been replaced between the look and the open (by a
  // link of someone else, say): what was opened must be what was judged.
  struct stat after {};
  if (!SameEntry(opened, look) || ::lstat(path.c_str(), &after) != 0 || !SameEntry(after, entry)) {
    ec = MakeError(FileError::kReplaced);
    file.Close();
    return file;
  }
  file.size_ = static_cast<int64_t>(opened.st_size);
  file.mtime_ns_ = Nanoseconds(opened.st_mtim);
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
  off_t position = ::lseek(fd_, static_cast<off_t>(-back), SEEK_END);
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

}  // namespace LURNA::platform
