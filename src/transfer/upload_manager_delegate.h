#pragma once

#include <memory>

#include "transfer/upload_task.h"

namespace LURNA {

// How the upload manager asks for and reports on its tasks. Every operation
// does nothing here. The manager never holds its own lock while it calls one,
// so a delegate may call UploadManager::GetTask and UploadManager::RemoveTask.
// Called on the upload workers' threads, except OnUploadCancelled and
// OnUploadRemoved, which run on the thread that removes the task.
class UploadManagerDelegate {
 public:
  virtual ~UploadManagerDelegate() = default;

  // Before a worker starts the task: the place to fill in its S3 data.
  virtual void OnUploadPrepare(int /*taskId*/) {}
  virtual void OnUploadStarted(int /*taskId*/) {}
  // The task reached status 4.
  virtual void OnUploadCompleted(int /*taskId*/) {}
  // The task ended in status 3.
  virtual void OnUploadError(int /*taskId*/) {}
  // At most once per progress interval for each running task. `progress` is
  // valid during the call.
  virtual void OnUploadProgress(int /*taskId*/, const UploadProgress* /*progress*/) {}
  virtual void CancelUpload(int /*taskId*/) {}
  // Before a removed task leaves the manager.
  virtual void OnUploadCancelled(std::shared_ptr<UploadTask> /*task*/) {}
  // After a removed task left the manager.
  virtual void OnUploadRemoved(int /*taskId*/) {}
};

}  // namespace LURNA
