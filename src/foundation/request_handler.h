#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>

#include "foundation/tick_listener.h"

namespace LURNA {

// The process-wide place to hand work off: a request (a copy of a callable)
// is queued for a worker thread, kept for the next tick, or run at once on a
// new thread of its own. Requests of one queue run one after another in the
// order they were added; different queues and new threads run concurrently.
//
// Thread-safety: every operation may be called from any thread. Requests
// are called without any of the handler's locks held, and an exception
// from a request is logged and never ends its thread. Stop() deletes
// requests that have not run, without calling them, and waits (with a
// bound) for requests running on new threads.
// REQUIRES: a request does not call Stop() or RemoveQueue() (its worker
// would be asked to join itself).
class RequestHandler : public TickListener {
 public:
  // A queued request. Call() receives true on a worker queue and false on a
  // tick.
  class CallableBase {
   public:
    virtual ~CallableBase() = default;
    virtual void Call(bool onWorker) = 0;
  };
  class RequestQueue;
  class RequestWorker;

  // Milliseconds between the passes of a threaded handler's worker.
  static constexpr int kWorkerIntervalMs = 50;

  // Never destroyed, since threads may post to it until the process ends.
  static RequestHandler& Instance();

  // Creates a worker queue (polling every kWorkerIntervalMs when `threaded`
  // is not 0, back to back otherwise) and makes it the default queue.
  bool Start(int threaded);
  void Stop();
  [[nodiscard]] bool IsStarted() const { return started_.load(); }

  // A new queue with its worker started; its id, or 0 when the worker could
  // not be started.
  int CreateQueue(int intervalMs);
  void RemoveQueue(int id);
  // Deletes the queue's pending requests without running them; 0 means the
  // default queue. REQUIRES: a request's destructor does not post requests.
  void ClearQueue(int id);

  // The add operations copy the request; a request type derives from
  // CallableBase, a functor for a new thread may instead be callable with a
  // bool. Dropped requests are logged.
  template <typename R>
  void AddToIncomingQueue(const R& request) {
    static_assert(std::is_base_of_v<CallableBase, R>, "a request derives from CallableBase");
    if (!IsStarted()) return LogNotInitialized("AddToIncomingQueue failed.");
    PushIncoming(std::make_unique<R>(request));
  }
  // A queue id of 0 or less means the default queue.
  template <typename R>
  void AddToOutgoingQueue(const R& request, int queueId) {
    static_assert(std::is_base_of_v<CallableBase, R>, "a request derives from CallableBase");
    if (!IsStarted()) return LogNotInitialized("AddToOutgoingQueue failed.");
    PushOutgoing(std::make_unique<R>(request), queueId);
  }
  template <typename R>
  void AddRequest(const R& request) {
    if (!IsStarted()) return LogNotInitialized("AddRequest failed.");
    AddToOutgoingQueue(request, 0);
  }
  // Calls a copy of `functor` with true on a new thread.
  template <typename F>
  void AddRequestInNewThread(const F& functor) {
    if (!IsStarted()) return LogNotInitialized("AddRequest failed.");
    RunInNewThread([copy = functor]() mutable {
      if constexpr (std::is_base_of_v<CallableBase, F>) {
        copy.Call(true);
      } else {
        copy(true);
      }
    });
  }
  // Where a caller chooses the way by number: -2 the incoming queue, -1 the
  // default queue, 0 a new thread, any other value the queue of that id.
  // R derives from CallableBase.
  template <typename R>
  void AddRequestBySelector(const R& request, int selector) {
    switch (selector) {
      case -2:
        return AddToIncomingQueue(request);
      case -1:
        return AddRequest(request);
      case 0:
        return AddRequestInNewThread(request);
      default:
        return AddToOutgoingQueue(request, selector);
    }
  }

  // Runs the incoming queue's requests on the calling thread.
  void OnTick() override;

  // The next queue created gets id 1 again.
  static void ResetQueueIdsForTest();
  // How long Stop() waits for requests on new threads (5 s by default).
  void SetStopWaitForTest(std::chrono::milliseconds wait);

 private:
  RequestHandler();
  ~RequestHandler() override;
  template <typename T>
  friend class NoDestructor;

  static void LogNotInitialized(const char* what);
  // Calls `request` and logs anything it throws.
  static void CallRequest(CallableBase& request, bool onWorker);
  void PushIncoming(std::unique_ptr<CallableBase> request);
  void PushOutgoing(std::unique_ptr<CallableBase> request, int queueId);
  void RunInNewThread(std::function<void()> job);
  void NewThreadEnded();
  void WaitForNewThreads();

  // Set under mutex_; read anywhere.
  std::atomic<bool> started_{false};
  // Constant after construction; has its own lock.
  const std::unique_ptr<RequestQueue> incoming_;

  // Never held while a request runs or a worker is joined.
  mutable std::mutex mutex_;
  std::map<int, std::unique_ptr<RequestQueue>> queues_;  // guarded by mutex_
  int default_queue_id_ = 0;                              // guarded by mutex_

  std::mutex new_threads_mutex_;
  std::condition_variable new_threads_cv_;
  int new_threads_ = 0;                                // guarded by new_threads_mutex_
  std::chrono::milliseconds stop_wait_{5000};          // guarded by new_threads_mutex_
};

}  // namespace LURNA
