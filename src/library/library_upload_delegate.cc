// The library as the upload manager's delegate: signing data before each
// start, progress and cancellation reports to the cloud, encoding after
// completion.
#include <chrono>
#include <memory>

#include "cloud/cloud_manager.h"
#include "cloud/transfer_records.h"
#include "config/config_manager.h"
#include "foundation/log_escape.h"
#include "foundation/logger.h"
#include "library/library_manager.h"
#include "library/upload_info.h"
#include "library/user_files.h"
#include "transfer/s3_names.h"
#include "transfer/s3_upload_task.h"
#include "transfer/upload_manager.h"

namespace LURNA {
namespace {

constexpr char kProviderKey[] = "com.lurna.lusync.provider";

}  // namespace

// Replaces the task's upload info with one built from newly fetched signing data. The early
// returns before the fetch leave the info as it was; a failed fetch overwrites it with an empty
// one.
void LibraryManager::OnUploadPrepare(int taskId) {
  if (taskId <= 0) {
    LU_LOG(ERROR, "ERROR: Invalid taskId! taskId: %d", taskId);
    return;
  }
  const std::shared_ptr<UploadTask> task = uploads_.GetTask(taskId);
  if (!task) {
    LU_LOG(ERROR, "ERROR: cannot get upload task from upload manager! taskId: %d", taskId);
    return;
  }
  auto* s3_task = dynamic_cast<S3UploadTask*>(task.get());
  if (s3_task == nullptr) {
    LU_LOG(ERROR, "ERROR: expect an S3UploadTask!");
    return;
  }
  S3HeadersInfo signed_data;
  if (cloud_.GetS3Headers(taskId, signed_data) != 0) {
    LU_LOG(ERROR, "Cannot get transfer s3 headers!");
    // An info without a file: the start fails and nothing reaches S3.
    s3_task->SetUploadInfo(AWS_Info());
    return;
  }
  // MakeUploadInfo starts a new info, so the source that CreateUploadTask stored must be copied
  // over before SetUploadInfo replaces the old one. RefusedAtStart also looks for it there.
  AWS_Info info = MakeUploadInfo(signed_data, task->GetFilePath(), ConfiguredS3Host());
  // Only the file the checker saw is sent.
  info.source = s3_task->GetUploadInfo().source;
  s3_task->SetUploadInfo(info);
}

// True only when the task still exists and carries a CheckedUploadFile that reports a refusal. For
// an unknown id the cast of a null task stays null, which gives false.
bool LibraryManager::RefusedAtStart(int taskId) {
  const std::shared_ptr<UploadTask> task = uploads_.GetTask(taskId);
  const auto* s3_task = dynamic_cast<const S3UploadTask*>(task.get());
  if (s3_task == nullptr) return false;
  const auto checked = std::dynamic_pointer_cast<const CheckedUploadFile>(s3_task->GetUploadInfo().source);
  return checked && checked->Refused();
}

void LibraryManager::OnUploadStarted(int taskId) {
  if (taskId <= 0) {
    LU_LOG(ERROR, "Invalid taskId! taskId: %d", taskId);
    return;
  }
  LU_LOG(DEBUG, "Uploading started! taskId: %d", taskId);
  TransferStatus returned = TransferStatus::kUnknown;
  if (cloud_.UpdateTransferStatus(taskId, TransferStatus::kUploading, returned, 0) != 0) {
    LU_LOG(ERROR, "ERROR: cannot update transfer status! taskId: %d", taskId);
    uploads_.RemoveTask(taskId);
    return;
  }
  // A successful call can still return another status than the one asked for. The cloud's answer
  // wins: anything but kUploading ends the task.
  if (returned == TransferStatus::kUploading) return;
  LU_LOG(WARN, "Task status changed to '%s'", CloudManager::GetTransferStatusName(returned).c_str());
  RemoveTaskQuietly(taskId);
}

bool LibraryManager::StartEncoding(int id) {
  std::string provider;
  // A missing setting is no error: the cloud is asked with the provider name "default".
  if (!ConfigManager::Instance().GetValue(kProviderKey, provider)) provider = "default";
  LU_LOG(LOG, "Start encoding (taskId: %d, provider: %s) ...", id, LogEscape(provider).c_str());
  if (cloud_.StartEncoding(id, provider) != 0) {
    LU_LOG(ERROR, "ERROR: cannot start encoding! taskId: %d", id);
    return false;
  }
  return true;
}

void LibraryManager::OnUploadCompleted(int taskId) {
  if (taskId <= 0) {
    LU_LOG(ERROR, "Invalid taskId! taskId: %d", taskId);
    return;
  }
  LU_LOG(DEBUG, "Uploading completed! taskId: %d", taskId);
  // StartEncoding runs first, as an argument, and its result goes into the ledger. While the cloud
  // still lists the transfer as pending or uploading, CheckTransfer tries a failed start again, up
  // to kMaxEncodingAttempts.
  ledger_.MarkCompleted(taskId, StartEncoding(taskId));
}

void LibraryManager::OnUploadError(int taskId) {
  if (RefusedAtStart(taskId)) {
    // Not the file that was checked (replaced, changed, gone, or reached
    // through another user's link): nothing was sent, and the next check
    // looks at the file afresh.
    LU_LOG(WARN, "WARN: upload of transfer %d refused: its file is not the one that was checked; it is looked at "
           "again at the next check", taskId);
    // With the entry gone, CheckTransfer treats the transfer as new and calls CreateUploadTask
    // without waiting for a retry time.
    ledger_.Forget(taskId);
    return;
  }
  LU_LOG(ERROR, "Uploading error! taskId: %d", taskId);
  const SteadyTime now = SteadyNow();
  const auto entry = ledger_.MarkFailed(taskId, now);
  if (!entry) return;
  // The cast drops fractions: a retry due in 59.6 s is logged as 59 s.
  const auto pause = std::chrono::duration_cast<std::chrono::seconds>(entry->retry_at - now);
  // Equality makes this warning appear when the count reaches the limit, not on every later
  // failure.
  if (entry->attempts == TransferLedger::kQuickAttempts) {
    // Still waiting on the cloud, so still ours: the user asked for this file.
    LU_LOG(WARN, "WARN: upload of transfer %d failed %d times; it is tried again once an hour while the cloud lists it",
           taskId, entry->attempts);
  } else if (entry->attempts > TransferLedger::kQuickAttempts) {
    LU_LOG(LOG, "Upload of transfer %d failed (attempt %d), retried in %lld s", taskId, entry->attempts,
           static_cast<long long>(pause.count()));
  } else {
    LU_LOG(LOG, "Upload of transfer %d failed (attempt %d of %d), retried in %lld s", taskId, entry->attempts,
           TransferLedger::kQuickAttempts, static_cast<long long>(pause.count()));
  }
}

void LibraryManager::OnUploadProgress(int taskId, const UploadProgress* progress) {
  if (taskId <= 0) {
    LU_LOG(ERROR, "Invalid taskId! taskId: %d", taskId);
    return;
  }
  // Without progress data the cloud is still told kUploading, with 0 bytes.
  const int64_t loaded = progress != nullptr ? progress->bytesLoaded : 0;
  // The total must be above zero because it divides below: 50 of 200 bytes gives 25.0%.
  if (progress != nullptr && progress->bytesTotal > 0) {
    LU_LOG(DEBUG, "[%d] Uploading: %s/%s [%.1f%%] %s/second (%s/second)", taskId, FormatByteCount(loaded).c_str(),
           FormatByteCount(progress->bytesTotal).c_str(),
           static_cast<double>(loaded) / static_cast<double>(progress->bytesTotal) * 100.0,
           FormatByteCount(static_cast<int64_t>(progress->currentSpeed)).c_str(),
           FormatByteCount(static_cast<int64_t>(progress->averageSpeed)).c_str());
  }
  if (!cloud_.IsLoggedIn()) {
    uploads_.RemoveTask(taskId);
    return;
  }
  // Only a failed call is repeated, at once and without a pause; the first answer, whatever its
  // status, ends the loop.
  for (int attempt = 1; attempt <= kStatusUpdateTries; ++attempt) {
    TransferStatus returned = TransferStatus::kUnknown;
    if (cloud_.UpdateTransferStatus(taskId, TransferStatus::kUploading, returned, loaded) != 0) {
      LU_LOG(WARN, "ERROR: cannot update task status! taskId: %d", taskId);
      continue;
    }
    if (returned == TransferStatus::kUploading) return;
    LU_LOG(LOG, "Status changed to: '%s'", CloudManager::GetTransferStatusName(returned).c_str());
    // Both are already final on the cloud, so the removal is quiet and does not send kCancelled
    // over them. Other statuses leave the task in place.
    if (returned == TransferStatus::kComplete || returned == TransferStatus::kCancelled) RemoveTaskQuietly(taskId);
    return;
  }
  LU_LOG(WARN, "ERROR: too many retries on update status! taskId: %d", taskId);
  uploads_.RemoveTask(taskId);
}

void LibraryManager::CancelUpload(int taskId) {
  std::shared_ptr<UploadTask> task = uploads_.GetTask(taskId);
  if (task) OnUploadCancelled(task);
}

// Marks the id so that OnUploadCancelled, if called during the removal, skips its report to the
// cloud. The mark is dropped afterwards, so a later cancellation of the same id is reported.
void LibraryManager::RemoveTaskQuietly(int id) {
  {
    std::lock_guard lock(quiet_mutex_);
    quiet_removals_.insert(id);
  }
  // Called with quiet_mutex_ released, since OnUploadCancelled locks it too and may run inside
  // this call.
  uploads_.RemoveTask(id);
  std::lock_guard lock(quiet_mutex_);
  quiet_removals_.erase(id);
}

// Counts a failure in the ledger before the quiet check, so quiet and reported cancellations both
// leave the retry decision to CheckTransfer. Only a cancellation without the quiet mark sends
// kCancelled.
void LibraryManager::OnUploadCancelled(std::shared_ptr<UploadTask> task) {
  if (!task) return;
  const int id = task->GetId();
  (void)ledger_.MarkFailed(id, SteadyNow());
  {
    std::lock_guard lock(quiet_mutex_);
    if (quiet_removals_.count(id) != 0) {
      LU_LOG(LOG, "Uploading task [%d] removed", id);
      return;
    }
  }
  LU_LOG(LOG, "Cancelling uploading task [%d] ...", id);
  TransferStatus returned = TransferStatus::kUnknown;
  if (cloud_.UpdateTransferStatus(id, TransferStatus::kCancelled, returned, -1) != 0) {
    LU_LOG(ERROR, "ERROR: cannot cancel task! taskId: %d", id);
    return;
  }
  LU_LOG(LOG, "Uploading task [%d] cancelled! Returned status: '%s'", id,
         CloudManager::GetTransferStatusName(returned).c_str());
}

void LibraryManager::OnUploadRemoved(int taskId) { LU_LOG(DEBUG, "Uploading task removed! taskId: %d", taskId); }

}  // namespace LURNA
