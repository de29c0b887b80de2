// The library's two workers: the sync worker and the upload checker, with
// the checker's decisions about each transfer.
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
#include "transfer/s3_upload_task.h"
#include "transfer/upload_manager.h"

namespace LURNA {
namespace {

constexpr char kPending[] = "Pending";
constexpr char kUploading[] = "Uploading";
constexpr int kIdlePauseMs = 1000;  // how often idle library workers look again

}  // namespace

// ---- sync worker ----

LibraryManager::FileSyncTaskWorker::FileSyncTaskWorker(LibraryManager& manager, BoundedQueue<MediaFile>& queue,
                                                       std::string databasePath)
    : manager_(manager), queue_(queue), database_path_(std::move(databasePath)) {}

LibraryManager::FileSyncTaskWorker::~FileSyncTaskWorker() = default;

void LibraryManager::FileSyncTaskWorker::OnStart() {
  if (!OpenSqliteDatabase(database_path_, db_, false)) {
    LU_LOG(ERROR, "[ERROR] cannot open database in FileSyncTaskWorker! dbfile: %s", LogEscape(database_path_).c_str());
  }
}

void LibraryManager::FileSyncTaskWorker::OnStop() {
  // Every pass waits for its descriptions, so the senders are idle here.
  senders_.reset();
  db_.reset();
}

void LibraryManager::FileSyncTaskWorker::Poke() {
  {
    std::lock_guard lock(outcome_mutex_);
    poked_ = true;
  }
  outcome_ready_.notify_one();
  Wake();
}

void LibraryManager::FileSyncTaskWorker::DoTask() {
  try {
    SyncPass();
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "[ERROR] exception caught in LibraryManager::DoTask! : %s", LogEscape(e.what()).c_str());
  }
  // Rows wait for a failed cloud call to be tried again, never for the user:
  // an idle queue is looked at once a second (a new row wakes the worker at
  // once). A test's clock moves in jumps, so it is looked at every pass.
  if (manager_.real_clock_) SetNextPause(kIdlePauseMs);
}

bool LibraryManager::FileSyncTaskWorker::NextRow(MediaFile& out) {
  if (queue_.Pop(out)) return true;
  if (retry_.empty()) return false;
  out = std::move(retry_.front());
  retry_.pop_front();
  return true;
}

void LibraryManager::FileSyncTaskWorker::Refill() {
  std::vector<MediaFile> unsynced;
  if (!db_ || !SelectUnsyncedFiles(unsynced, db_)) return;
  bool overflow = false;
  for (const MediaFile& file : unsynced) {
    if (IsVideoFile(file.filepath) && !manager_.PushForSync(file)) overflow = true;
  }
  if (overflow) {
    std::lock_guard lock(manager_.sync_mutex_);
    manager_.sync_overflow_ = true;
  }
}

bool LibraryManager::FileSyncTaskWorker::Send(const MediaFile& file) {
  if (!senders_) senders_ = std::make_unique<WorkerPool>(kDescriptionSenders, "library sender");
  const int id = file.id;
  auto job = [this, file]() mutable {
    Outcome outcome;
    try {
      outcome.described = manager_.DescribeVideo(file);
    } catch (const std::exception& e) {
      LU_LOG(ERROR, "[ERROR] exception caught in LibraryManager::DoTask! : %s", LogEscape(e.what()).c_str());
    }
    outcome.file = std::move(file);
    {
      std::lock_guard lock(outcome_mutex_);
      outcomes_.push_back(std::move(outcome));
    }
    outcome_ready_.notify_one();
  };
  if (!senders_->Post(std::move(job))) return false;
  in_flight_.insert(id);
  return true;
}

std::optional<LibraryManager::FileSyncTaskWorker::Outcome> LibraryManager::FileSyncTaskWorker::WaitForOutcome(
    size_t limit) {
  std::unique_lock lock(outcome_mutex_);
  outcome_ready_.wait(lock, [&] { return !outcomes_.empty() || (poked_ && in_flight_.size() < limit); });
  poked_ = false;
  if (outcomes_.empty()) return std::nullopt;
  Outcome outcome = std::move(outcomes_.front());
  outcomes_.pop_front();
  in_flight_.erase(outcome.file.id);
  return outcome;
}

void LibraryManager::FileSyncTaskWorker::Finish(const MediaFile& file) {
  if (db_ && !SetMediaFileSynced(file.id, NowUtc(), db_)) {
    LU_LOG(ERROR, "[ERROR] cannot update synced_time in db! id: %d", file.id);
  }
  // A row the importer just recorded carries its fingerprint; rows read
  // from library.db at the opening carry only their path.
  if (!file.luhash.empty()) {
    manager_.delegate()->OnFileSync(file.filepath);
  } else {
    manager_.delegate()->OnFileSynced(file);
  }
}

void LibraryManager::FileSyncTaskWorker::SyncPass() {
  if (queue_.Empty() && retry_.empty()) {
    if (!manager_.TakeSyncOverflow()) return;
    Refill();
  }
  if (!manager_.cloud_.IsLoggedIn() || !manager_.SyncAllowed()) return;
  size_t limit = 1;         // until the cloud took a description in this pass
  bool sending = true;      // false once a row ended the pass
  bool failed = false;
  bool described = false;
  for (;;) {
    while (sending && in_flight_.size() < limit && !StopRequested()) {
      MediaFile file;
      if (!NextRow(file)) break;
      if (!Exists(file.filepath)) {
        LU_LOG(WARN, "[WARN] file doesn't exist! filepath: %s", LogEscape(file.filepath).c_str());
        --manager_.sync_pending_;
        sending = false;
        break;
      }
      // Queued twice (a refill met a row on its way to the queue): sent once.
      if (!IsVideoFile(file.filepath) || in_flight_.count(file.id) > 0 ||
          (db_ && IsMediaFileSynced(file.id, db_))) {
        --manager_.sync_pending_;
        continue;
      }
      if (!Send(file)) {
        retry_.push_front(std::move(file));
        failed = true;
        sending = false;
        break;
      }
    }
    if (in_flight_.empty()) break;
    std::optional<Outcome> outcome = WaitForOutcome(sending ? limit : 0);
    if (!outcome) continue;  // a new row was queued
    switch (outcome->described) {
      case Described::kDone:
        described = true;
        limit = kDescriptionSenders;
        Finish(outcome->file);
        --manager_.sync_pending_;
        break;
      case Described::kCloudFailed:
        // The row and the rest of the queue wait for the next try: an
        // unreachable cloud costs one round of calls (one time-out) per pass.
        retry_.push_back(std::move(outcome->file));
        failed = true;
        sending = false;
        break;
      case Described::kNotDescribable:
        --manager_.sync_pending_;
        break;  // stays unsynced until the next opening
    }
  }
  if (failed) {
    manager_.NoteSyncResult(false);
  } else if (described) {
    manager_.NoteSyncResult(true);
  }
}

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
  if (manager_.real_clock_) SetNextPause(kIdlePauseMs);
}

void LibraryManager::CheckTransfers() {
  const int64_t now = NowSeconds();
  if (now - last_tick_ <= kTickSpacingSeconds) return;
  if (!cloud_.IsLoggedIn()) return;
  if (now - last_fetch_ >= kFetchIntervalSeconds) {
    LU_LOG(DEBUG, "Fetching file upload tasks ...");
    std::vector<FileTransferInfo> transfers;
    if (cloud_.ListTransfers(transfers) != 0) {
      LU_LOG(ERROR, "ERROR: cannot get transfer list!");
    } else {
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
      (void)ledger_.MarkFailed(id, NowSeconds());
      break;
    case TransferLedger::State::kCompleted:
      if (!entry->encoding_started && entry->encoding_attempts < TransferLedger::kMaxEncodingAttempts) {
        RetryStartEncoding(id);
      }
      break;
    case TransferLedger::State::kFailed:
      if (NowSeconds() < entry->retry_at) break;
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

bool LibraryManager::HoldsUnchangedFile(const std::string& path) {
  MediaFile file;
  file.filepath = path;
  file.filesize = FileSize(path);
  file.luhash = QuickFileHash(path);
  if (file.filesize < 0 || file.luhash.empty()) return false;
  std::lock_guard lock(mutex_);
  return MediaFileExists(file, db_);
}

void LibraryManager::CreateUploadTask(const FileTransferInfo& transfer) {
  const std::string& path = transfer.client_path;
  if (!HoldsUnchangedFile(path)) {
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
  auto task = std::make_shared<S3UploadTask>(info);
  task->SetId(transfer.id);
  task->SetBytesTotal(FileSize(path));
  task->SetTitle(transfer.title);
  ledger_.MarkUploading(transfer.id);
  if (uploads_.AddTask(task) < 0) (void)ledger_.MarkFailed(transfer.id, NowSeconds());
}

void LibraryManager::RetryStartEncoding(int id) {
  LU_LOG(LOG, "Retrying start encoding (taskId: %d) ...", id);
  ledger_.MarkEncodingTried(id, StartEncoding(id));
}

}  // namespace LURNA
