#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace LURNA::platform {

// Resets refused connections on a thread of its own, so that the thread
// that accepts them goes on to the next at once: the reset and close are
// most of what refusing a connection costs, and every connection queued
// behind a flood of refused ones waits for them. At most kMaxQueued wait;
// beyond that the caller's thread resets them itself.
//
// Thread-safe. The destructor resets what is still queued and joins.
class ConnectionResetter {
 public:
  static constexpr size_t kMaxQueued = 1024;

  ConnectionResetter();
  ~ConnectionResetter();
  ConnectionResetter(const ConnectionResetter&) = delete;
  ConnectionResetter& operator=(const ConnectionResetter&) = delete;

  // Takes `fd` (an accepted TCP connection from which nothing was read)
  // and resets it (see ResetConnection) soon.
  void Reset(int fd);

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable queued_;
  std::vector<int> fds_;  // guarded by mutex_
  bool stopping_ = false;  // guarded by mutex_
  std::thread thread_;
};

}  // namespace LURNA::platform
