/*
 * Excludes other holders with a non-blocking flock on a named shared-memory object whose contents
 * are the holder's pid as decimal text. Open yields a descriptor that the instance keeps until
 * destruction. TryTake locks, reads the earlier record and then writes its own; Release clears the
 * record and then unlocks. RecordedHolder reads the same text through a descriptor of its own
 * without locking, so its answer can be out of date at once.
 */
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>

#include "platform/owned_object.h"
#include "platform/shared_memory.h"

namespace LURNA::platform {
namespace {

// Another process may remove or create the object between our calls.
constexpr int kOpenRounds = 5;

std::system_error LastError(const std::string& what) { return {errno, std::generic_category(), what}; }

// from_chars skips no leading blanks and stops at the first non-digit: "412\n" gives 412, while "
// 412", "0", "-5" and a number too large for int give nullopt.
std::optional<int> ParsePid(const char* text, size_t length) {
  int pid = 0;
  auto [end, ec] = std::from_chars(text, text + length, pid);
  if (ec != std::errc() || end == text || pid <= 0) return std::nullopt;
  return pid;
}

std::optional<int> ReadPid(int fd) {
  char text[32];
  ssize_t n;
  do {
    n = ::pread(fd, text, sizeof text, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return std::nullopt;
  return ParsePid(text, static_cast<size_t>(n));
}

}  // namespace

std::string InstanceLock::SystemName(const std::string& name) { return "/" + PerUserName(name); }

std::unique_ptr<InstanceLock> InstanceLock::Open(const std::string& name) {
  const std::string system_name = SystemName(name);
  const std::string display = "single-instance lock '" + system_name + "'";
  for (int round = 1;; ++round) {
    int fd = ::shm_open(system_name.c_str(), O_RDWR | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR);
    if (fd >= 0) {
      // The creation mode passed through the umask; make it exactly 0600.
      if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
        // Built before close, which may overwrite errno.
        std::system_error error = LastError(display);
        ::close(fd);
        throw error;
      }
      return std::unique_ptr<InstanceLock>(new InstanceLock(fd));
    }
    if (errno != EEXIST) throw LastError(display);
    fd = OpenOwnedObject(system_name, O_RDWR, display);
    if (fd < 0) {
      if (round < kOpenRounds) continue;  // removed meanwhile
      throw LastError(display);
    }
    return std::unique_ptr<InstanceLock>(new InstanceLock(fd));
  }
}

InstanceLock::~InstanceLock() { ::close(fd_); }

bool InstanceLock::TryTake(std::optional<int>* left_by) {
  // flock would succeed again on a descriptor that already has the lock, and the record read back
  // would be our own pid.
  if (held_) return false;
  int rc;
  do {
    rc = ::flock(fd_, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return false;
  held_ = true;
  // Must precede WriteRecord, which truncates the old pid away.
  if (left_by != nullptr) *left_by = ReadRecord();
  WriteRecord(std::to_string(::getpid()));
  return true;
}

void InstanceLock::Release() {
  if (!held_) return;
  // Cleared while the lock is still held; after the unlock this could erase the next holder's pid.
  WriteRecord("");
  ::flock(fd_, LOCK_UN);
  held_ = false;
}

std::optional<int> InstanceLock::ReadRecord() const { return ReadPid(fd_); }

void InstanceLock::WriteRecord(const std::string& text) {
  // Best effort: the lock itself is what excludes; the record only informs.
  if (::ftruncate(fd_, 0) != 0) return;
  if (!text.empty()) (void)!::pwrite(fd_, text.data(), text.size(), 0);
}

std::optional<int> InstanceLock::RecordedHolder(const std::string& name) {
  int fd = -1;
  try {
    fd = OpenOwnedObject(SystemName(name), O_RDONLY, SystemName(name));
  } catch (const std::exception&) {
    return std::nullopt;  // not an object of ours: no record
  }
  if (fd < 0) return std::nullopt;
  std::optional<int> pid = ReadPid(fd);
  ::close(fd);
  return pid;
}

}  // namespace LURNA::platform
