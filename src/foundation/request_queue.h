#pragma once

#include <cstddef>
#include <memory>
#include <mutex>

#include "foundation/bounded_queue.h"
#include "foundation/request_handler.h"
#include "foundation/thread.h"

namespace LURNA {

// A bounded first-in-first-out queue of owned requests, with an optional
// worker thread that runs them. The worker waits while the queue is empty;
// Push wakes it.
//
// Thread-safety: Push, Pop, Clear and Size from any thread; StartWorker,
// StopWorker and destruction from the owner, one at a time.
class RequestHandler::RequestQueue {
 public:
  static constexpr size_t kCapacity = BoundedQueue<std::unique_ptr<CallableBase>>::kCapacity;

  // An id of 0 or less makes a queue that never has a worker.
  RequestQueue(int id, int intervalMs);
  // Stops the worker; pending requests are deleted without running.
  ~RequestQueue();
  RequestQueue(const RequestQueue&) = delete;
  RequestQueue& operator=(const RequestQueue&) = delete;

  // Takes the request; when the queue is full, logs a warning, returns false
  // and leaves the request with the caller, who drops it.
  bool Push(std::unique_ptr<CallableBase>&& request);
  [[nodiscard]] bool Pop(std::unique_ptr<CallableBase>& request) { return requests_.Pop(request); }
  // Deletes every pending request without running it.
  void Clear() { requests_.Clear(); }
  [[nodiscard]] size_t Size() const { return requests_.Size(); }

  // False for an id of 0 or less; true when a worker runs afterwards.
  bool StartWorker();
  // Deletes the pending requests, then stops and joins the worker.
  void StopWorker();

  [[nodiscard]] int Id() const { return id_; }
  [[nodiscard]] int IntervalMs() const { return interval_ms_; }

 private:
  BoundedQueue<std::unique_ptr<CallableBase>> requests_;  // has its own lock
  const int id_;
  const int interval_ms_;
  std::unique_ptr<Thread> worker_;  // owner's side only

  // The running worker, which Push wakes; a leaf lock.
  std::mutex wake_mutex_;
  std::shared_ptr<ThreadFunc> wakeable_;  // guarded by wake_mutex_
};

}  // namespace LURNA
