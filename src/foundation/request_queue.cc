#include "foundation/request_queue.h"

#include <utility>

#include "foundation/logger.h"
#include "foundation/request_worker.h"

namespace LURNA {

RequestHandler::RequestQueue::RequestQueue(int id, int intervalMs) : id_(id), interval_ms_(intervalMs) {}

RequestHandler::RequestQueue::~RequestQueue() { StopWorker(); }

bool RequestHandler::RequestQueue::Push(std::unique_ptr<CallableBase>&& request) {
  if (requests_.Push(std::move(request))) {
    std::lock_guard lock(wake_mutex_);
    if (wakeable_) wakeable_->Wake();
    return true;
  }
  LU_LOG(WARN, "ThreadedRequestHandler: request queue #%d is full (%zu requests), request dropped", id_,
         kCapacity);
  return false;
}

bool RequestHandler::RequestQueue::StartWorker() {
  if (id_ <= 0) return false;
  if (worker_) return true;
  auto func = std::make_shared<RequestWorker>(*this, interval_ms_);
  {
    // Known before the thread runs, so that no Push after its first pass
    // goes unnoticed.
    std::lock_guard lock(wake_mutex_);
    wakeable_ = func;
  }
  auto worker = std::make_unique<Thread>("request q " + std::to_string(id_), func);
  if (!worker->Start()) {
    std::lock_guard lock(wake_mutex_);
    wakeable_.reset();
    return false;
  }
  worker_ = std::move(worker);
  return true;
}

void RequestHandler::RequestQueue::StopWorker() {
  Clear();
  {
    std::lock_guard lock(wake_mutex_);
    wakeable_.reset();
  }
  if (worker_) {
    worker_->Stop();
    worker_.reset();
  }
  // What the last pass's requests posted here meanwhile is dropped too.
  Clear();
}

}  // namespace LURNA
