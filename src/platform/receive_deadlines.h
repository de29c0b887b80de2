#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

namespace LURNA::platform {

// Ends receives that run past their deadline. A socket armed with a
// deadline has its read side stopped (StopReceiving) once the deadline
// passes, unless it was disarmed first, so that a receive which waits for
// bytes a peer sends slowly, one at a time, ends at the deadline however
// the library that receives loops. One thread ("recv deadline") waits for
// the nearest deadline; it runs from construction to destruction.
//
// Thread-safe. REQUIRES: an armed socket stays open until it is disarmed;
// after Disarm returns, the socket is never touched for that arming.
class ReceiveDeadlines {
 public:
  using Clock = std::chrono::steady_clock;

  ReceiveDeadlines();
  ~ReceiveDeadlines();  // joins the thread; armed sockets are left alone
  ReceiveDeadlines(const ReceiveDeadlines&) = delete;
  ReceiveDeadlines& operator=(const ReceiveDeadlines&) = delete;

  // Arms `fd` until `deadline`; the token for Disarm.
  [[nodiscard]] uint64_t Arm(int fd, Clock::time_point deadline);
  // Takes the arming back; true when its deadline had already stopped the
  // socket's receiving.
  bool Disarm(uint64_t token);

 private:
  struct Armed {
    int fd;
    Clock::time_point deadline;
    bool stopped = false;
  };

  void Run();

  std::mutex mutex_;
  std::condition_variable changed_;
  bool ending_ = false;                // guarded by mutex_
  uint64_t next_token_ = 1;            // guarded by mutex_
  std::map<uint64_t, Armed> armed_;    // guarded by mutex_
  std::thread thread_;                 // started last in the constructor
};

}  // namespace LURNA::platform
