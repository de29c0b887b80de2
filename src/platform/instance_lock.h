#pragma once

#include <memory>
#include <optional>
#include <string>

namespace LURNA::platform {

// A lock that one process of the user holds at a time and that the kernel
// gives up when its holder ends, however it ends: flock on a named object
// ("/" + name + "_<uid>" in the shared-memory folder, so its scope is the
// user's, like the settings store's). While held, the object records the
// holder's pid; a holder that releases clears the record, so a record that
// the next taker finds was left by a holder that ended without releasing.
//
// The object is created exclusively, owner-only (0600); an existing one is
// used only when it is a regular file (never a link, never a FIFO that
// would block the open) that the effective user owns and nobody else may
// reach.
//
// Not thread-safe: one owner drives an instance. Instances in different
// processes (or in one) exclude each other.
class InstanceLock {
 public:
  // Opens the object, creating it when missing. Throws UnsafeObjectError
  // when it is not ours alone, std::system_error when it cannot be opened.
  [[nodiscard]] static std::unique_ptr<InstanceLock> Open(const std::string& name);

  // Closes it; a lock still held is given up with its record left in place.
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Takes the lock without waiting and records this process; false when
  // another holder has it. On success `*left_by` (when given) is the pid an
  // earlier holder left recorded, nullopt when it released cleanly.
  [[nodiscard]] bool TryTake(std::optional<int>* left_by = nullptr);
  // Clears the record and gives the lock up; nothing when not held here.
  void Release();
  [[nodiscard]] bool held() const { return held_; }

  // The pid recorded in the object `name`; nullopt when there is no object
  // or no record. Reads only; never creates.
  [[nodiscard]] static std::optional<int> RecordedHolder(const std::string& name);
  // The system name of the object `name` ("/" + name + "_<uid>").
  [[nodiscard]] static std::string SystemName(const std::string& name);

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  [[nodiscard]] std::optional<int> ReadRecord() const;
  void WriteRecord(const std::string& text);

  const int fd_;
  bool held_ = false;
};

}  // namespace LURNA::platform
