/*
 * Bytes go straight to the kernel through one descriptor, where -1 stands for no open file. Write
 * loops until everything is out or an error stops it, and EndsWithLineBreak reads the last byte
 * back, which is why Open asks for read access as well.
 */
#include "platform/append_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace LURNA::platform {

std::error_code AppendFile::Open(const std::string& path) {
  Close();
  fd_ = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) return {errno, std::generic_category()};
  return {};
}

void AppendFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::error_code AppendFile::Write(std::string_view data, size_t* written) {
  size_t done = 0;
  std::error_code ec;
  if (fd_ < 0) ec = std::make_error_code(std::errc::bad_file_descriptor);
  while (!ec && done < data.size()) {
    const ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // write(2) answering 0 for a non-empty buffer is a full disk too.
      ec = {n < 0 ? errno : ENOSPC, std::generic_category()};
    }
  }
  // Set on success and failure alike: if 4 of 10 bytes went out before the disk filled up, this is
  // 4, and those 4 stay in the file.
  if (written != nullptr) *written = done;
  return ec;
}

bool AppendFile::EndsWithLineBreak() const {
  struct stat info {};
  if (fd_ < 0 || ::fstat(fd_, &info) != 0 || info.st_size == 0) return true;
  char last = '\n';
  const bool read = ::pread(fd_, &last, 1, info.st_size - 1) == 1;
  return !read || last == '\n';
}

}  // namespace LURNA::platform
