#include "transfer/s3_upload_task.h"

#include "foundation/log_escape.h"
#include "foundation/logger.h"

namespace LURNA {

S3UploadTask::S3UploadTask(const AWS_Info& info) : info_(info) {
  SetType(kType);
  SetFilePath(info.localPath);
}

S3UploadTask::~S3UploadTask() {
  std::unique_ptr<AWS_Uploader> uploader;
  {
    std::lock_guard lock(task_mutex_);
    if (uploader_ && (GetStatus() == kUploadUploading || GetStatus() == kUploadVerifying)) {
      uploader_->Abort(handle_);
    }
    uploader = std::move(uploader_);
  }
  // Waits for the upload threads, whose callbacks still reach this task.
  uploader.reset();
}

void S3UploadTask::SetUploadInfo(const AWS_Info& info) {
  std::lock_guard lock(task_mutex_);
  info_ = info;
}

AWS_Info S3UploadTask::GetUploadInfo() const {
  std::lock_guard lock(task_mutex_);
  return info_;
}

bool S3UploadTask::IsComplete() const {
  {
    std::lock_guard lock(task_mutex_);
    // Without an upload (handle 0) the uploader's answer would be true.
    if (uploader_ && handle_ > 0 && uploader_->IsComplete(handle_)) return true;
  }
  return UploadTask::IsComplete();
}

void S3UploadTask::UpdateProgress(int64_t /*bytesLoaded*/) {
  int64_t sent = -1;
  {
    std::lock_guard lock(task_mutex_);
    if (!uploader_) return;
    sent = uploader_->GetBytesSent(handle_);
  }
  // An upload the uploader does not know reports -1, which is no progress.
  if (sent >= 0) UploadTask::UpdateProgress(sent);
}

bool S3UploadTask::Verify() {
  AWS_Info info;
  {
    std::lock_guard lock(task_mutex_);
    if (!uploader_ || handle_ <= 0 || !uploader_->IsComplete(handle_)) return false;
    info = info_;
  }
  // Outside the lock, with the abort flag, so that an Abort does not wait
  // for the verification's requests.
  return AWS_Uploader::VerifyUpload(&info, AWS_Uploader::kVerifyRetryInterval, &verify_abort_);
}

bool S3UploadTask::Start() {
  std::lock_guard lock(task_mutex_);
  LU_LOG(VERBOSE, "[S3UploadTask] starting task: %d", GetId());
  if (!uploader_) uploader_ = std::make_unique<AWS_Uploader>(info_.accessKeyId, info_.secret);
  verify_abort_ = false;
  handle_ = uploader_->Upload(info_, &S3UploadTask::OnUploadEvent, this);
  return handle_ > 0;
}

void S3UploadTask::Abort() {
  verify_abort_ = true;
  std::lock_guard lock(task_mutex_);
  if (!uploader_) return;
  uploader_->Abort(handle_);
  uploader_->Wait(handle_);
}

int S3UploadTask::OnUploadEvent(AWS_UploadRecord* record, void* userData) {
  auto* task = static_cast<S3UploadTask*>(userData);
  if (task == nullptr || record == nullptr) return 0;
  const std::string shown = LogEscape(record->info ? record->info->localPath : std::string());
  const char* path = shown.c_str();
  switch (record->code) {
    case AWS_S3_UPLOAD_START:
      LU_LOG(VERBOSE, "[S3UploadTask] Upload Start : %s", path);
      task->SetStatus(kUploadUploading);
      break;
    case AWS_S3_UPLOAD_TRANSFER:
      LU_LOG(VERBOSE, "[S3UploadTask] Upload Transfer : %s", path);
      // The record's own count: the task lock may be held by an Abort that
      // waits for this thread.
      if (record->io) task->UploadTask::UpdateProgress(record->io->sentBytes);
      break;
    case AWS_S3_UPLOAD_ABORT:
      LU_LOG(VERBOSE, "[S3UploadTask] Upload Aborted : %s", path);
      task->SetStatus(kUploadAbort);
      break;
    case AWS_S3_UPLOAD_COMPLETE:
      LU_LOG(VERBOSE, "[S3UploadTask] Upload Complete : %s", path);
      task->SetStatus(kUploadComplete);
      break;
    case AWS_S3_UPLOAD_ERROR:
      LU_LOG(VERBOSE, "[S3UploadTask] Upload Error: %s", path);
      task->SetStatus(kUploadError);
      break;
    case AWS_S3_UPLOAD_VERIFYING:
      LU_LOG(VERBOSE, "[S3UploadTask] Verifying uploads");
      task->SetStatus(kUploadVerifying);
      break;
    default:
      LU_LOG(VERBOSE, "[S3UploadTask] Unknown opcode: %d", record->code);
      break;
  }
  return 0;
}

}  // namespace LURNA
