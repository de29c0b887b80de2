// The library's upload checker, with its decisions about each transfer.
#include "library/library_workers.h"

#include <exception>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "cloud/cloud_manager.h"
#include "cloud/transfer_records.h"
#include "foundation/file_utils.h"
#include "foundation/log_escape.h"
#include "foundation/logger.h"
#include "foundation/machine_identity.h"
#include "foundation/quick_file_hash.h"
#include "foundation/time_utils.h"
#include "library/library_database.h"
#include "media/media_file_types.h"
#include "platform/regular_file.h"
#include "transfer/s3_upload_task.h"
#include "transfer/upload_manager.h"

namespace LURNA {
namespace {

constexpr char kPending[] = "Pending";
constexpr char kUploading[] = "Uploading";
constexpr int kIdlePauseMs = 1000;  // how often idle library workers look again

}  // namespace

// ---- upload checker ----

void LibraryManager::UploadChecker::DoTask() {
  try {
    manager_.CheckTransfers();
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "[ERROR] exception caught in LibraryManager::UploadChecker: %s", LogEscape(e.what()).c_str());
  }
  // The checks are 5 s apart; looking once a second keeps that spacing
  // without waking the machine ten times a second. A test's clock moves in
  // jumps, so it is looked at every pass.
  if (manager_.clock_.IsReal()) SetNextPause(kIdlePauseMs);
}

void LibraryManager::CheckTransfers() {
  const SteadyTime now = SteadyNow();
  if (last_tick_ && now - *last_tick_ <= kTickSpacing) return;
  if (!cloud_.IsLoggedIn()) return;
  if ((!last_fetch_ || now - *last_fetch_ >= kFetchInterval) && fetch_backoff_.Due(now)) {
    LU_LOG(DEBUG, "Fetching file upload tasks ...");
    std::vector<FileTransferInfo> transfers;
    if (cloud_.ListTransfers(transfers) != 0) {
      // A cloud that keeps failing (a session it forgot) is asked less and
      // less often, and logged once a minute at most.
      fetch_backoff_.Failed(now);
      fetch_failures_.Failed(now, ERROR, "ERROR: cannot get transfer list!");
    } else {
      fetch_backoff_.Succeeded();
      fetch_failures_.Succeeded();
      const std::string machine = GetMachineId();
      std::set<int> waiting;
      for (const FileTransferInfo& transfer : transfers) {
        if (transfer.machine_id != machine) continue;
        if (transfer.status != kPending && transfer.status != kUploading) continue;
        waiting.insert(transfer.id);
        CheckTransfer(transfer);
      }
      ledger_.Retain(waiting);
      last_fetch_ = now;
    }
  }
  last_tick_ = now;
}

void LibraryManager::CheckTransfer(const FileTransferInfo& transfer) {
  const int id = transfer.id;
  const std::shared_ptr<UploadTask> task = uploads_.GetTask(id);
  if (task) {
    if (transfer.status == kUploading && task->GetStatus() == kUploadAbort) {
      LU_LOG(LOG, "Restart upload tasks for file '%s'", LogEscape(task->GetFilePath()).c_str());
      (void)uploads_.RestartTask(id);
    }
    return;
  }
  const auto entry = ledger_.Find(id);
  if (!entry) {
    CreateUploadTask(transfer);
    return;
  }
  switch (entry->state) {
    case TransferLedger::State::kUploading:
      // The task ended without a report (aborted): count it as a failure.
      (void)ledger_.MarkFailed(id, SteadyNow());
      break;
    case TransferLedger::State::kCompleted:
      if (!entry->encoding_started && entry->encoding_attempts < TransferLedger::kMaxEncodingAttempts) {
        RetryStartEncoding(id);
      }
      break;
    case TransferLedger::State::kFailed:
      if (SteadyNow() < entry->retry_at) break;
      if (entry->attempts < TransferLedger::kQuickAttempts) {
        LU_LOG(LOG, "Retrying the upload of '%s' (attempt %d of %d)", LogEscape(transfer.client_path).c_str(),
               entry->attempts + 1, TransferLedger::kQuickAttempts);
      } else {
        LU_LOG(LOG, "Retrying the upload of '%s' (attempt %d, hourly)", LogEscape(transfer.client_path).c_str(),
               entry->attempts + 1);
      }
      CreateUploadTask(transfer);
      break;
    case TransferLedger::State::kRefused:
      break;
  }
}

std::shared_ptr<CheckedUploadFile> LibraryManager::CheckUploadFile(const std::string& path) {
  // Read as every user file is read, and what is read here is what may be
  // sent: the upload opens the file again and sends it only while it is
  // the same file, unchanged.
  const std::string base = user_files_.BaseOf(path);
  std::error_code ec;
  platform::RegularFile opened = platform::RegularFile::OpenBelow(base, path, ec);
  if (!opened.is_open()) {
    LU_LOG(DEBUG, "[LibraryManager] upload of %s: cannot read it: %s", LogEscape(path).c_str(), ec.message().c_str());
    return nullptr;
  }
  MediaFile file;
  file.filepath = path;
  file.filesize = opened.size();
  file.luhash = QuickFileHash(opened, path);
  if (file.luhash.empty()) return nullptr;
  {
    std::lock_guard lock(mutex_);
    if (!MediaFileExists(file, db_)) return nullptr;
  }
  return std::make_shared<CheckedUploadFile>(base, path, opened.identity());
}

void LibraryManager::CreateUploadTask(const FileTransferInfo& transfer) {
  const std::string& path = transfer.client_path;
  std::shared_ptr<CheckedUploadFile> checked = CheckUploadFile(path);
  if (!checked) {
    // The cloud names the file; only one the library recorded, unchanged, may leave.
    LU_LOG(WARN, "WARN: refusing to upload '%s' (transfer %d): not in the library as it is now",
           LogEscape(path).c_str(), transfer.id);
    ledger_.MarkRefused(transfer.id);
    TransferStatus returned = TransferStatus::kUnknown;
    if (cloud_.UpdateTransferStatus(transfer.id, TransferStatus::kCancelled, returned, -1) != 0) {
      LU_LOG(ERROR, "ERROR: cannot cancel task! taskId: %d", transfer.id);
    }
    return;
  }
  LU_LOG(LOG, "Creating upload tasks for file '%s'", LogEscape(path).c_str());
  AWS_Info info;
  info.localPath = path;
  info.source = checked;
  auto task = std::make_shared<S3UploadTask>(info);
  task->SetId(transfer.id);
  task->SetBytesTotal(checked->Identity().size);
  task->SetTitle(transfer.title);
  ledger_.MarkUploading(transfer.id);
  if (uploads_.AddTask(task) < 0) (void)ledger_.MarkFailed(transfer.id, SteadyNow());
}

void LibraryManager::RetryStartEncoding(int id) {
  LU_LOG(LOG, "Retrying start encoding (taskId: %d) ...", id);
  ledger_.MarkEncodingTried(id, StartEncoding(id));
}

}  // namespace LURNA
