#include "foundation/worker_pool.h"

#include <exception>
#include <system_error>
#include <utility>

#include "foundation/logger.h"
#include "platform/thread_name.h"

namespace LURNA {

WorkerPool::WorkerPool(size_t size, std::string name) : size_(size > 0 ? size : 1), name_(std::move(name)) {}

WorkerPool::~WorkerPool() { JoinAll(); }

void WorkerPool::JoinAll() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    threads.swap(threads_);
  }
  work_.notify_all();
  for (std::thread& thread : threads) thread.join();
  std::lock_guard lock(mutex_);
  // A thread started by a Post meanwhile stays in threads_ and ends once
  // the queue is empty; the next JoinAll or the destructor joins it.
  stopping_ = false;
}

bool WorkerPool::Post(std::function<void()> job) {
  std::unique_lock lock(mutex_);
  jobs_.push_back(std::move(job));
  if (idle_ >= jobs_.size() || threads_.size() >= size_) {
    lock.unlock();
    work_.notify_one();
    return true;
  }
  try {
    threads_.emplace_back([this] { Loop(); });
  } catch (const std::system_error& e) {
    LU_LOG(ERROR, "[WorkerPool] cannot start a %s thread: %s", name_.c_str(), e.what());
    if (threads_.empty()) {
      jobs_.pop_back();
      return false;
    }
  }
  lock.unlock();
  work_.notify_one();
  return true;
}

size_t WorkerPool::ThreadsForTest() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void WorkerPool::Loop() {
  platform::SetCurrentThreadName(name_);
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    work_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (jobs_.empty()) return;  // stopping, and nothing left to run
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    try {
      job();
    } catch (const std::exception& e) {
      LU_LOG(ERROR, "[WorkerPool] a %s job failed: %s", name_.c_str(), e.what());
    } catch (...) {
      LU_LOG(ERROR, "[WorkerPool] a %s job failed", name_.c_str());
    }
    job = nullptr;  // whatever it holds goes before the lock is taken again
    lock.lock();
  }
}

}  // namespace LURNA
