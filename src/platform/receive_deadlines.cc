/*
 * Keeps a table of armed sockets and a thread that stops those whose deadline has passed. Arm and
 * Disarm change the table under the mutex, and Arm wakes the thread, since the new deadline may be
 * nearer than the one it waits for. The thread rescans the table after each wake, so a spurious
 * one does no harm.
 */
#include "platform/receive_deadlines.h"

#include "platform/connection_socket.h"
#include "platform/thread_name.h"

namespace LURNA::platform {

ReceiveDeadlines::ReceiveDeadlines() : thread_([this] { Run(); }) {}

ReceiveDeadlines::~ReceiveDeadlines() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, or the thread could test it, miss the notification and wait for ever.
    ending_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

uint64_t ReceiveDeadlines::Arm(int fd, Clock::time_point deadline) {
  uint64_t token;
  {
    std::lock_guard lock(mutex_);
    token = next_token_++;
    armed_.emplace(token, Armed{fd, deadline});
  }
  changed_.notify_all();
  return token;
}

bool ReceiveDeadlines::Disarm(uint64_t token) {
  std::lock_guard lock(mutex_);
  auto it = armed_.find(token);
  if (it == armed_.end()) return false;
  const bool stopped = it->second.stopped;
  armed_.erase(it);
  return stopped;
}

void ReceiveDeadlines::Run() {
  SetCurrentThreadName("recv deadline");
  std::unique_lock lock(mutex_);
  while (!ending_) {
    Clock::time_point nearest = Clock::time_point::max();
    const Clock::time_point now = Clock::now();
    for (auto& [token, armed] : armed_) {
      if (armed.stopped) continue;
      if (armed.deadline <= now) {
        // Under the lock, so that a Disarm that returned has not been
        // followed by a stop of a descriptor its owner may have closed.
        StopReceiving(armed.fd);
        // The entry stays so that Disarm can report the stop; later passes skip it.
        armed.stopped = true;
      } else if (armed.deadline < nearest) {
        nearest = armed.deadline;
      }
    }
    if (nearest == Clock::time_point::max()) {
      changed_.wait(lock);
    } else {
      changed_.wait_until(lock, nearest);
    }
  }
}

}  // namespace LURNA::platform
