/*
 * Callers pass descriptors to one worker thread through a queue under a mutex. The worker swaps
 * the whole queue out and resets the batch unlocked, so callers do not wait for resets in
 * progress.
 */
#include "platform/connection_resetter.h"

#include "platform/accept_filter.h"
#include "platform/thread_name.h"

namespace LURNA::platform {

// `thread_` is declared last, so the mutex, queue and flag exist before Run can touch them.
ConnectionResetter::ConnectionResetter() : thread_([this] { Run(); }) {}

ConnectionResetter::~ConnectionResetter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  queued_.notify_one();
  thread_.join();
}

void ConnectionResetter::Reset(int fd) {
  {
    std::lock_guard lock(mutex_);
    if (fds_.size() < kMaxQueued && !stopping_) {
      fds_.push_back(fd);
      // Marks the descriptor as handed over; the worker owns it now.
      fd = -1;
    }
  }
  if (fd < 0) {
    queued_.notify_one();
  } else {
    ResetConnection(fd);
  }
}

void ConnectionResetter::Run() {
  SetCurrentThreadName("conn reset");
  std::vector<int> taken;
  std::unique_lock lock(mutex_);
  for (;;) {
    queued_.wait(lock, [this] { return stopping_ || !fds_.empty(); });
    taken.swap(fds_);
    const bool last = stopping_;
    lock.unlock();
    for (const int fd : taken) ResetConnection(fd);
    taken.clear();
    lock.lock();
    if (last && fds_.empty()) return;
  }
}

}  // namespace LURNA::platform
