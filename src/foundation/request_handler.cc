/*
 * Routes requests to worker queues, to an incoming queue drained by OnTick, or to detached
 * threads. Start creates the default queue and raises started_, without which the add operations
 * drop their requests. mutex_ guards the queue map, while new_threads_mutex_ guards the count of
 * running detached threads. Stop lowers the flag first, then clears the incoming queue, stops the
 * workers and waits for the detached threads, an order that keeps late requests out.
 */
#include "foundation/request_handler.h"

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "foundation/log_escape.h"
#include "foundation/logger.h"
#include "foundation/no_destructor.h"
#include "foundation/request_queue.h"
#include "platform/thread_name.h"

namespace LURNA {

namespace {
// Ids of worker queues, process-wide; the first queue gets 1.
std::atomic<int> g_last_queue_id{0};

// No exception from a request leaves the thread that runs it.
template <typename Fn>
void CallLoggingExceptions(Fn&& fn) {
  // An exception that escaped a thread's function would end the whole process through
  // std::terminate.
  try {
    fn();
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "ThreadedRequestHandler: request failed: %s", LogEscape(e.what()).c_str());
  } catch (...) {
    LU_LOG(ERROR, "ThreadedRequestHandler: request failed with an unknown exception");
  }
}
}  // namespace

// Id 0 belongs to this queue alone, as worker ids start at 1. No worker is started for it, so its
// requests wait for OnTick.
RequestHandler::RequestHandler() : incoming_(std::make_unique<RequestQueue>(0, 0)) {}

RequestHandler::~RequestHandler() = default;

RequestHandler& RequestHandler::Instance() {
  static NoDestructor<RequestHandler> instance;
  return *instance;
}

bool RequestHandler::Start(int threaded) {
  // Done before taking mutex_, because CreateQueue locks the same non-recursive mutex.
  const int id = CreateQueue(threaded != 0 ? kWorkerIntervalMs : 0);
  std::lock_guard lock(mutex_);
  default_queue_id_ = id;
  if (id == 0) return false;
  started_ = true;
  return true;
}

void RequestHandler::Stop() {
  std::map<int, std::unique_ptr<RequestQueue>> queues;
  {
    std::lock_guard lock(mutex_);
    started_ = false;
    default_queue_id_ = 0;
    // Taking the map out lets the workers be stopped with mutex_ free; a request still running on
    // one may itself need that lock to post.
    queues.swap(queues_);
  }
  // Nothing can be added from here on, so what is cleared stays cleared.
  incoming_->Clear();
  for (auto& [id, queue] : queues) {
    queue->StopWorker();
    queue.reset();
  }
  WaitForNewThreads();
}

int RequestHandler::CreateQueue(int intervalMs) {
  const int id = ++g_last_queue_id;
  auto queue = std::make_unique<RequestQueue>(id, intervalMs);
  if (!queue->StartWorker()) return 0;
  {
    std::lock_guard lock(mutex_);
    // An id can be taken already only after ResetQueueIdsForTest has restarted the count; the
    // older queue then stays and the new one is refused.
    if (queues_.find(id) == queues_.end()) {
      queues_.emplace(id, std::move(queue));
      return id;
    }
  }
  return 0;  // the queue goes, with its worker, outside the lock
}

void RequestHandler::RemoveQueue(int id) {
  std::unique_ptr<RequestQueue> queue;
  {
    std::lock_guard lock(mutex_);
    auto it = queues_.find(id);
    if (it == queues_.end()) return;
    queue = std::move(it->second);
    queues_.erase(it);
  }
  // The queue has left the map by now, so no new request can reach it while its worker stops.
  queue->StopWorker();
}

void RequestHandler::ClearQueue(int id) {
  // Held during Clear as well, which is why a request's destructor must not post: it would lock
  // mutex_ a second time.
  std::lock_guard lock(mutex_);
  if (id == 0) id = default_queue_id_;
  auto it = queues_.find(id);
  if (it != queues_.end()) it->second->Clear();
}

void RequestHandler::OnTick() {
  std::unique_ptr<CallableBase> request;
  // Requests posted by a running request are picked up in the same tick, since the loop ends only
  // when Pop returns false.
  while (incoming_->Pop(request)) {
    CallRequest(*request, false);
    request.reset();
  }
}

void RequestHandler::ResetQueueIdsForTest() { g_last_queue_id = 0; }

void RequestHandler::SetStopWaitForTest(std::chrono::milliseconds wait) {
  std::lock_guard lock(new_threads_mutex_);
  stop_wait_ = wait;
}

void RequestHandler::LogNotInitialized(const char* what) {
  LU_LOG(ERROR, "ThreadedRequestHandler is not initialized, %s", what);
}

void RequestHandler::CallRequest(CallableBase& request, bool onWorker) {
  CallLoggingExceptions([&] { request.Call(onWorker); });
}

// A refused request is a by-value parameter here, so it is deleted only after
// the handler's lock has been released.
void RequestHandler::PushIncoming(std::unique_ptr<CallableBase> request) {
  // The flag is tested again because the templates read it without the lock. Stop clears it under
  // this lock, so a push either comes before the clearing of the queue or is refused.
  std::lock_guard lock(mutex_);
  if (!started_) return LogNotInitialized("AddToIncomingQueue failed.");
  incoming_->Push(std::move(request));
}

void RequestHandler::PushOutgoing(std::unique_ptr<CallableBase> request, int queueId) {
  std::lock_guard lock(mutex_);
  if (!started_) return LogNotInitialized("AddToOutgoingQueue failed.");
  if (queueId <= 0) queueId = default_queue_id_;
  auto it = queues_.find(queueId);
  if (it == queues_.end()) {
    LU_LOG(ERROR, "Unable to execute threaded request, no thread with id #%d found", queueId);
    return;
  }
  // Pushing under mutex_ keeps RemoveQueue from taking the queue away between the lookup and the
  // push.
  it->second->Push(std::move(request));
}

void RequestHandler::RunInNewThread(std::function<void()> job) {
  {
    // Counted under the same lock Stop() waits with, after it has cleared
    // the started flag, so Stop() never misses a thread.
    std::lock_guard lock(new_threads_mutex_);
    if (!started_) return LogNotInitialized("AddRequest failed.");
    ++new_threads_;
  }
  // The thread is already counted, so a failed start must lower the count again or Stop would wait
  // its full time for nothing.
  try {
    std::thread([this, job = std::move(job)]() mutable {
      platform::SetCurrentThreadName("request job");
      CallLoggingExceptions(job);
      job = nullptr;  // the request's copy goes before Stop() stops waiting
      NewThreadEnded();
    }).detach();
  } catch (const std::system_error& e) {
    LU_LOG(ERROR, "ThreadedRequestHandler: cannot start a request thread: %s", LogEscape(e.what()).c_str());
    NewThreadEnded();
  }
}

void RequestHandler::NewThreadEnded() {
  std::lock_guard lock(new_threads_mutex_);
  --new_threads_;
  new_threads_cv_.notify_all();
}

void RequestHandler::WaitForNewThreads() {
  std::unique_lock lock(new_threads_mutex_);
  // When the wait runs out the threads are left running; they can still report their end later
  // because the handler is never destroyed.
  if (!new_threads_cv_.wait_for(lock, stop_wait_, [this] { return new_threads_ == 0; })) {
    LU_LOG(WARN, "ThreadedRequestHandler: %d request thread(s) still running after %lld ms", new_threads_,
           static_cast<long long>(stop_wait_.count()));
  }
}

}  // namespace LURNA
