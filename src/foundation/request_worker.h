#pragma once

#include "foundation/request_handler.h"
#include "foundation/thread_func.h"

namespace LURNA {

// Runs its queue's requests, oldest first, on each pass; then waits until
// the queue wakes it. The queue outlives
// the worker (the queue stops it before going away).
class RequestHandler::RequestWorker : public ThreadFunc {
 public:
  RequestWorker(RequestQueue& queue, int intervalMs);

  void DoTask() override;

 private:
  RequestQueue& queue_;
};

}  // namespace LURNA
