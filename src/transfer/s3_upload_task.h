#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "transfer/aws_info.h"
#include "transfer/aws_uploader.h"
#include "transfer/upload_task.h"

namespace LURNA {

// An upload task that puts its file into S3 through its own AWS_Uploader
// (made by the first Start) and turns the uploader's events into statuses:
// 1 -> uploading, 6 -> verifying, 4 -> complete, 3 -> abort, 5 -> error.
//
// Thread-safe. The task lock serialises Start, Abort, Verify and
// SetUploadInfo; the uploader's callback runs on the upload's thread and
// writes only the status. Destroying the task aborts a running upload and
// waits for its thread.
class S3UploadTask : public UploadTask {
 public:
  static constexpr int kType = 3;

  explicit S3UploadTask(const AWS_Info& info);
  ~S3UploadTask() override;

  // Replaces the upload's description; the next Start uses it.
  void SetUploadInfo(const AWS_Info& info);
  // A copy of the upload's description.
  [[nodiscard]] AWS_Info GetUploadInfo() const;

  // Whether the uploader sent the whole file; else whether the status is 4.
  [[nodiscard]] bool IsComplete() const override;
  // Reads the bytes sent from the uploader; the argument is ignored.
  void UpdateProgress(int64_t bytesLoaded) override;
  // Whether the finished upload is readable at its public URL. Runs without
  // the task lock; an Abort ends it within about a second (false).
  bool Verify() override;
  // Starts a new upload of the current info; false when none started (the
  // file is missing). No event follows a false.
  bool Start() override;
  // Aborts the running upload and returns once its thread has ended.
  void Abort() override;

  // The uploader's callback; `userData` is the task.
  static int OnUploadEvent(AWS_UploadRecord* record, void* userData);

 private:
  mutable std::mutex task_mutex_;
  AWS_Info info_;                           // guarded by task_mutex_
  std::unique_ptr<AWS_Uploader> uploader_;  // guarded by task_mutex_
  int handle_ = 0;                          // guarded by task_mutex_; the uploader's id of the upload
  std::atomic<bool> verify_abort_{false};   // set by Abort, cleared by Start
};

}  // namespace LURNA
