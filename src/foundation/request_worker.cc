#include "foundation/request_worker.h"

#include <memory>

#include "foundation/request_queue.h"

namespace LURNA {

RequestHandler::RequestWorker::RequestWorker(RequestQueue& queue, int intervalMs) : queue_(queue) {
  SetInterval(intervalMs);
}

void RequestHandler::RequestWorker::DoTask() {
  std::unique_ptr<CallableBase> request;
  while (queue_.Pop(request)) {
    CallRequest(*request, true);
    request.reset();
  }
  // Push wakes the worker; a request pushed since the last Pop ends this
  // pause at once.
  SetNextPause(kUntilWoken);
}

}  // namespace LURNA
