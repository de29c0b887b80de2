/*
 * A write goes to a sibling file named after the target plus an infix and six random characters,
 * is synced and closed, and only then takes over the target's name. The cleanup recognises
 * leftovers by that same shape of name, so both sides must keep using the same two constants.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace LURNA::platform {
namespace {

constexpr char kTemporaryInfix[] = ".tmp";
constexpr size_t kTemporaryRandomLength = 6;  // the XXXXXX of mkostemp

std::error_code LastError() { return {errno, std::generic_category()}; }

std::error_code WriteAll(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    // A short write drops only what went out: 60 of 100 bytes written leave the last 40 for the
    // next round.
    content.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

// Makes the rename itself durable; a failure here loses nothing already written.
void SyncParentFolder(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  // "a.txt" gives ".", "/a.txt" gives "/" and "/etc/a.txt" gives "/etc".
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::error_code WriteFileAtomically(const std::string& path, std::string_view content) {
  std::string temp = path + kTemporaryInfix + std::string(kTemporaryRandomLength, 'X');
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return LastError();

  std::error_code ec = WriteAll(fd, content);
  // The sync must precede the rename, or a crash could leave the target's name on a file whose
  // data never reached the disk.
  if (!ec && ::fsync(fd) != 0) ec = LastError();
  if (::close(fd) != 0 && !ec) ec = LastError();
  if (!ec && ::rename(temp.c_str(), path.c_str()) != 0) ec = LastError();
  if (ec) {
    ::unlink(temp.c_str());
    return ec;
  }
  SyncParentFolder(path);
  return {};
}

int RemoveAtomicWriteLeftovers(const std::string& path) {
  namespace fs = std::filesystem;
  const fs::path target(path);
  const std::string prefix = target.filename().string() + kTemporaryInfix;
  int removed = 0;
  std::error_code ec;
  fs::directory_iterator it(target.parent_path().empty() ? fs::path(".") : target.parent_path(), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Length and prefix must both match: for "a.db", "a.db.tmpQ1w2E3" is taken while "a.db.tmp"
    // and "a.db.tmp.old" stay.
    if (name.size() != prefix.size() + kTemporaryRandomLength || name.compare(0, prefix.size(), prefix) != 0) continue;
    std::error_code ignored;
    if (it->is_regular_file(ignored) && fs::remove(it->path(), ignored)) ++removed;
  }
  return removed;
}

}  // namespace LURNA::platform
