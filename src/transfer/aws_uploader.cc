#include "transfer/aws_uploader.h"

#include <condition_variable>
#include <exception>
#include <iostream>
#include <thread>
#include <utility>

#include "LuNetwork/http_client.h"
#include "foundation/file_utils.h"
#include "foundation/log_escape.h"
#include "foundation/logger.h"
#include "foundation/thread_func.h"
#include "platform/regular_file.h"
#include "transfer/aws_text.h"
#include "transfer/mime_types.h"
#include "transfer/s3_names.h"
#include "transfer/upload_progress_log.h"

namespace LURNA {
namespace {

// At the trace level the connection prints its headers, string-to-sign,
// the HTTP exchange and every block's progress; below it, nothing.
constexpr int kUploadVerbosity = 3;
// A verification request that hangs must not hold the upload for long.
constexpr int kVerifyTimeoutMs = 15000;
// How often a verification pause looks at the abort flag.
constexpr auto kAbortPoll = std::chrono::milliseconds(50);

// Waits `interval` or until `*abort` is set; false when aborted.
bool PauseUnlessAborted(std::chrono::milliseconds interval, const std::atomic<bool>* abort) {
  const auto deadline = std::chrono::steady_clock::now() + interval;
  while (abort == nullptr || !*abort) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return true;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kAbortPoll, deadline - now));
  }
  return false;
}

}  // namespace

// One upload as the uploader keeps it: the request, and whether its thread
// has made its last callback.
struct AWS_Uploader::UploadState {
  std::shared_ptr<AWS_IO> io;

  mutable std::mutex mutex;
  mutable std::condition_variable ended_cv;
  bool ended = false;      // guarded by mutex
  std::thread::id thread;  // guarded by mutex; the upload's thread once it runs

  void MarkEnded() {
    {
      std::lock_guard lock(mutex);
      ended = true;
    }
    ended_cv.notify_all();
  }
};

// The thread body of one upload: the whole pass, run once.
class AWS_Uploader::AWS_UploadWorker : public ThreadFunc {
 public:
  AWS_UploadWorker(const AWS_Uploader* uploader, AWS_UploadRecord record, AWS_UploadCallback callback, void* userData,
                   std::shared_ptr<UploadState> state)
      : uploader_(uploader),
        record_(std::move(record)),
        callback_(callback),
        user_data_(userData),
        state_(std::move(state)) {}

  void Run() override {
    if (!BeginRun()) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->thread = std::this_thread::get_id();
    }
    Pass();
    EndRun();
    state_->MarkEnded();
  }

  // The transfer ends at its next block, or within a second when the peer
  // has stopped reading.
  void Stop() override {
    if (record_.io) record_.io->abort = true;
    ThreadFunc::Stop();
  }

 private:
  void Report(int code) {
    if (code == AWS_S3_UPLOAD_ABORT || code == AWS_S3_UPLOAD_COMPLETE || code == AWS_S3_UPLOAD_ERROR) {
      ended_ = true;
    }
    record_.code = code;
    if (callback_ != nullptr) callback_(&record_, user_data_);
  }

  void Pass() {
    try {
      Transfer();
    } catch (const std::exception& e) {
      LU_LOG(ERROR, "Error - AWS_UploadWorker:DoTask : %s", LogEscape(e.what()).c_str());
      EndInError();
    } catch (...) {
      LU_LOG(ERROR, "Error - AWS_UploadWorker:DoTask : %s", "unknown exception");
      EndInError();
    }
  }

  // An upload that broke off must not stay "uploading" for its owner.
  void EndInError() {
    if (ended_) return;
    try {
      Report(AWS_S3_UPLOAD_ERROR);
    } catch (const std::exception& e) {
      LU_LOG(ERROR, "Error - AWS_UploadWorker:DoTask : %s", LogEscape(e.what()).c_str());
    } catch (...) {
      LU_LOG(ERROR, "Error - AWS_UploadWorker:DoTask : %s", "unknown exception");
    }
  }

  void Transfer() {
    LU_LOG(EXTRAVERBOSE, "[AWS_Uploader::AWS_UploadWorker] callback with AWS_S3_UPLOAD_START");
    Report(AWS_S3_UPLOAD_START);
    LU_LOG(EXTRAVERBOSE, "[AWS_Uploader::AWS_UploadWorker] callback returned");
    if (!record_.info || !record_.io) {
      LU_LOG(FATAL, "[AWS_Uploader::AWS_UploaderWorker] null pointer in p_aws_info!");
      Report(AWS_S3_UPLOAD_ERROR);
      return;
    }
    const AWS_Info& info = *record_.info;
    AWS_IO& io = *record_.io;
    // Header lines from the cloud may end in CR LF; other control characters
    // make the connection refuse the request.
    for (const auto& [name, value] : info.headers) {
      SetMapValue(io.requestHeaders, name, value.ends_with('\r') ? value.substr(0, value.size() - 1) : value);
    }

    // The file is opened once, for the whole attempt: what its owner
    // checked, or nothing at all.
    std::error_code ec;
    platform::RegularFile file =
        info.source ? info.source->Open(ec) : platform::RegularFile::Open(info.localPath, ec);
    if (!file.is_open()) {
      LU_LOG(WARN, "[AWS_Uploader] %s is not sent: %s", LogEscape(info.localPath).c_str(),
             LogEscape(ec.message()).c_str());
      Report(AWS_S3_UPLOAD_ERROR);
      return;
    }
    AWS_Connection connection(uploader_->access_key_id_, uploader_->secret_);
    connection.SetHost(info.s3Host);
    connection.SetVerbosity(Logger::Instance().Level() >= TRACE ? kUploadVerbosity : 0);
    connection.SetTransferLimits(uploader_->limits_);
    UploadProgressLog progress(LogEscape(info.localPath));
    io.progressLog = &progress;
    LU_LOG(EXTRAVERBOSE, "[AWS_Uploader] PutObject started");
    connection.PutObject(info.bucket, info.key, info.acl, file, io);
    LU_LOG(EXTRAVERBOSE, "[AWS_Uploader] PutObject returned");
    io.progressLog = nullptr;
    progress.Finish(io.IsSuccess() && io.sentBytes == io.bytesToSend ? ""
                    : io.abort                                        ? "aborted"
                                                                      : io.FailureReason());

    if (io.IsSuccess() && io.sentBytes == io.bytesToSend) {
      // What S3 stored must be what was sent: a plain PUT's ETag is its MD5.
      const std::string mismatch = io.EtagMismatch();
      if (!mismatch.empty()) {
        LU_LOG(ERROR, "[AWS_Uploader] upload of %s failed: %s", LogEscape(info.localPath).c_str(),
               LogEscape(mismatch).c_str());
        Report(AWS_S3_UPLOAD_ERROR);
        return;
      }
      LU_LOG(EXTRAVERBOSE, "[AWS_Uploader] callback with AWS_S3_UPLOAD_VERIFYING");
      Report(AWS_S3_UPLOAD_VERIFYING);
      if (VerifyUpload(&info, uploader_->verify_retry_interval_, &io.abort)) {
        LU_LOG(EXTRAVERBOSE, "[AWS_Uploader] callback with AWS_S3_UPLOAD_COMPLETE");
        Report(AWS_S3_UPLOAD_COMPLETE);
        return;
      }
      if (!io.abort) {
        LU_LOG(ERROR, "[AWS_Uploader] %s was sent, but the object is not readable at its public URL",
               LogEscape(info.localPath).c_str());
        Report(AWS_S3_UPLOAD_ERROR);
        return;
      }
    }
    if (io.abort) {
      LU_LOG(EXTRAVERBOSE, "[AWS_Uploader] callback with AWS_S3_UPLOAD_ABORT");
      Report(AWS_S3_UPLOAD_ABORT);
      return;
    }
    LU_LOG(WARN, "[AWS_Uploader] upload of %s failed: %s", LogEscape(info.localPath).c_str(),
           LogEscape(io.FailureReason()).c_str());
    Report(AWS_S3_UPLOAD_ERROR);
  }

  // Constant while the pass runs.
  const AWS_Uploader* uploader_;
  AWS_UploadRecord record_;
  AWS_UploadCallback callback_;
  void* user_data_;
  std::shared_ptr<UploadState> state_;
  // Only the upload's thread touches this.
  bool ended_ = false;  // a final code was reported
};

AWS_Uploader::AWS_Uploader(std::string accessKeyId, std::string secret)
    : access_key_id_(std::move(accessKeyId)), secret_(std::move(secret)), threads_(std::make_unique<ThreadGroup>()) {}

AWS_Uploader::~AWS_Uploader() {
  std::unique_ptr<ThreadGroup> threads;
  {
    std::lock_guard lock(uploads_mutex_);
    ready_ = false;
    for (auto& [id, state] : uploads_) state->io->abort = true;
    threads = std::move(threads_);
  }
  // Joined outside the lock, so that the queries stay usable meanwhile.
  if (threads) threads->StopAll();
}

int AWS_Uploader::Upload(const AWS_Info& info, AWS_UploadCallback callback, void* userData) {
  if (!ready_ || !Exists(info.localPath)) return 0;

  auto io = std::make_shared<AWS_IO>(&std::cout);
  io->requestHeaders["Content-Type"] = GetMimeType(info.localPath);
  io->verbose = false;
  io->signature = info.signature;
  auto state = std::make_shared<UploadState>();
  state->io = io;

  std::lock_guard lock(uploads_mutex_);
  if (!ready_ || !threads_) return 0;
  const int id = ++last_upload_id_;
  AWS_UploadRecord record;
  record.id = id;
  record.io = io;
  record.info = std::make_shared<const AWS_Info>(info);
  uploads_[id] = state;
  auto worker = std::make_shared<AWS_UploadWorker>(this, std::move(record), callback, userData, state);
  Thread* thread = threads_->CreateNamedThread("s3 put " + std::to_string(id), worker);
  if (thread == nullptr || !thread->Start()) {
    LU_LOG(ERROR, "[AWS_Uploader] cannot start the upload of %s", LogEscape(info.localPath).c_str());
    uploads_.erase(id);
    if (thread != nullptr) threads_->Remove(thread);
    return 0;
  }
  return id;
}

std::shared_ptr<AWS_Uploader::UploadState> AWS_Uploader::Find(int id) const {
  std::lock_guard lock(uploads_mutex_);
  auto it = uploads_.find(id);
  return it == uploads_.end() ? nullptr : it->second;
}

int64_t AWS_Uploader::GetBytesSent(int id) const {
  auto state = Find(id);
  return state ? state->io->sentBytes.load() : -1;
}

bool AWS_Uploader::IsComplete(int id) const {
  auto state = Find(id);
  if (!state) return true;
  const int64_t total = state->io->bytesToSend;
  return total > 0 && total == state->io->sentBytes;
}

bool AWS_Uploader::Abort(int id) {
  auto state = Find(id);
  if (!state) return false;
  state->io->abort = true;
  return true;
}

void AWS_Uploader::Wait(int id) const {
  auto state = Find(id);
  if (!state) return;
  std::unique_lock lock(state->mutex);
  if (state->thread == std::this_thread::get_id()) return;
  state->ended_cv.wait(lock, [&state] { return state->ended; });
}

std::shared_ptr<AWS_IO> AWS_Uploader::GetIO(int id) const {
  auto state = Find(id);
  return state ? state->io : nullptr;
}

bool AWS_Uploader::VerifyUpload(const AWS_Info* info) { return VerifyUpload(info, kVerifyRetryInterval, nullptr); }

bool AWS_Uploader::VerifyUpload(const AWS_Info* info, std::chrono::milliseconds retryInterval,
                                const std::atomic<bool>* abort) {
  if (info == nullptr) return false;
  if (!IsValidBucketName(info->bucket) || info->key.empty()) {
    LU_LOG(ERROR, "[AWS_Uploader] cannot verify an object without a valid bucket and key: \"%s\"",
           LogEscape(info->bucket).c_str());
    return false;
  }
  const std::string url = "http://" + info->bucket + "." + info->s3Host + "/" + EncodeKey(info->key);
  for (int attempt = 0; attempt < kVerifyTries; ++attempt) {
    if (abort != nullptr && *abort) return false;
    LU_LOG(VERBOSE, "verifying uploading url: %s", LogEscape(url).c_str());
    HttpClient client;
    client.SetTotalTimeout(kVerifyTimeoutMs);
    client.SetAbortFlag(abort);
    RemoteFileInfo remote;
    if (client.GetRemoteUrlInfo(url, remote) == HttpClient::kInfoObtained && remote.httpStatus == 200) {
      LU_LOG(VERBOSE, "verified ok!");
      return true;
    }
    if (!PauseUnlessAborted(retryInterval, abort)) return false;
  }
  return false;
}

}  // namespace LURNA
