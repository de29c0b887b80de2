#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace LURNA {

// At most `size` threads that run the jobs posted to them, oldest first.
// A thread is started when a job arrives and none is free, so a pool that
// is never used holds no thread; idle threads wait on a condition variable
// and do not wake the machine.
//
// Thread-safety: Post and JoinAll may be called from any thread. JoinAll
// and the destructor run the jobs still queued, then join every thread
// started before them; neither may be called from a job. A job that throws
// is logged and ends only itself.
class WorkerPool {
 public:
  // `name` names the threads (as `ps -L` shows them).
  WorkerPool(size_t size, std::string name);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `job`. False, with the job not run, when no thread could be
  // started and none runs.
  [[nodiscard]] bool Post(std::function<void()> job);
  // Runs what is queued and joins the threads, so that an idle owner holds
  // no thread; a later Post starts threads again.
  void JoinAll();

  [[nodiscard]] size_t ThreadsForTest() const;

 private:
  void Loop();

  // Constant after construction.
  const size_t size_;
  const std::string name_;

  mutable std::mutex mutex_;
  std::condition_variable work_;
  std::deque<std::function<void()>> jobs_;  // guarded by mutex_
  std::vector<std::thread> threads_;        // guarded by mutex_
  size_t idle_ = 0;                          // guarded by mutex_; threads waiting for a job
  bool stopping_ = false;                    // guarded by mutex_
};

}  // namespace LURNA
