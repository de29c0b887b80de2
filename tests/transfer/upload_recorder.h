#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "transfer/upload_manager_delegate.h"

namespace LURNA::test {

// An upload manager delegate that records every call with its time.
// Thread-safe. `on_prepare` is set before the workers run and is called from
// OnUploadPrepare, as the library fills in a task's S3 data there.
class UploadRecorder : public UploadManagerDelegate {
 public:
  struct Event {
    std::string what;  // "prepare", "started", "completed", "error", "progress", "cancelled", "removed"
    int id = 0;
    std::chrono::steady_clock::time_point at;
    UploadProgress progress;  // for "progress"
  };

  void OnUploadPrepare(int taskId) override;
  void OnUploadStarted(int taskId) override { Record("started", taskId); }
  void OnUploadCompleted(int taskId) override { Record("completed", taskId); }
  void OnUploadError(int taskId) override { Record("error", taskId); }
  void OnUploadProgress(int taskId, const UploadProgress* progress) override;
  void OnUploadCancelled(std::shared_ptr<UploadTask> task) override { Record("cancelled", task ? task->GetId() : 0); }
  void OnUploadRemoved(int taskId) override { Record("removed", taskId); }

  [[nodiscard]] std::vector<Event> Events() const;
  // The calls for `id`, in order, as "what" texts.
  [[nodiscard]] std::vector<std::string> Calls(int id) const;
  [[nodiscard]] size_t Count(const std::string& what, int id) const;

  std::function<void(int taskId)> on_prepare;
  std::function<void(int taskId)> on_progress;

 private:
  void Record(const std::string& what, int id, const UploadProgress* progress = nullptr);

  mutable std::mutex mutex_;
  std::vector<Event> events_;  // guarded by mutex_
};

}  // namespace LURNA::test
