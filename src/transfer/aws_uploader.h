#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/thread_group.h"
#include "transfer/aws_connection.h"
#include "transfer/aws_info.h"
#include "transfer/aws_io.h"

namespace LURNA {

// The events of one upload, as its callback receives them: 1, then 6 and 4,
// or 3, or 5.
enum AWS_UploadCode : int {
  AWS_S3_UPLOAD_START = 1,      // the upload thread begins, before the request
  AWS_S3_UPLOAD_TRANSFER = 2,   // never sent: progress is read through GetBytesSent
  AWS_S3_UPLOAD_ABORT = 3,      // the upload was aborted
  AWS_S3_UPLOAD_COMPLETE = 4,   // every byte sent and the object verified
  AWS_S3_UPLOAD_ERROR = 5,      // refused, failed, or not readable afterwards
  AWS_S3_UPLOAD_VERIFYING = 6,  // every byte sent; the verification starts
};

// What the callback receives: the upload's id, the event, its request and
// the uploader's copy of its description.
struct AWS_UploadRecord {
  int id = 0;
  int code = 0;
  std::shared_ptr<AWS_IO> io;
  std::shared_ptr<const AWS_Info> info;
};

// Runs on the upload's own thread; the result is not used.
using AWS_UploadCallback = int (*)(AWS_UploadRecord* record, void* userData);

// Puts local files into S3, each on a thread of its own, and reports each
// upload's course through a callback. Uploads are numbered from 1 per
// uploader and stay known (for the queries) until the uploader goes away.
//
// Thread-safe: Upload, the queries, Abort and Wait may be called from any
// thread while uploads run; the setters are called before the first Upload.
// The callback runs on the upload's thread and must not call Wait for its own
// upload. The destructor aborts every upload and returns only after their
// threads have ended.
class AWS_Uploader {
 public:
  static constexpr std::chrono::milliseconds kVerifyRetryInterval{5000};
  static constexpr int kVerifyTries = 3;

  AWS_Uploader(std::string accessKeyId, std::string secret);
  ~AWS_Uploader();
  AWS_Uploader(const AWS_Uploader&) = delete;
  AWS_Uploader& operator=(const AWS_Uploader&) = delete;

  // How long a transfer may stall or crawl before it fails.
  void SetTransferLimits(const S3TransferLimits& limits) { limits_ = limits; }
  // The pause after a failed verification request.
  void SetVerifyRetryInterval(std::chrono::milliseconds interval) { verify_retry_interval_ = interval; }

  // Starts uploading info.localPath to info.bucket/info.key at info.s3Host
  // on a new thread. Returns the upload's id, or 0 when nothing was started
  // (the uploader is going away, the file does not exist, or no thread could
  // be made); no callback follows a 0.
  [[nodiscard]] int Upload(const AWS_Info& info, AWS_UploadCallback callback, void* userData);

  // Request bytes sent so far; -1 for an id this uploader does not hold.
  [[nodiscard]] int64_t GetBytesSent(int id) const;
  // Whether a non-empty body was sent in full; true for an unknown id.
  [[nodiscard]] bool IsComplete(int id) const;
  // Asks the upload to stop; it ends with code 3 unless it already ended.
  // False for an unknown id.
  bool Abort(int id);
  // Returns once the upload's thread has made its last callback (at once for
  // an unknown id, or when called on that thread).
  void Wait(int id) const;
  // The upload's request; null for an unknown id.
  [[nodiscard]] std::shared_ptr<AWS_IO> GetIO(int id) const;
  [[nodiscard]] bool IsReady() const { return ready_; }

  // Whether the object can be read at its public URL, without credentials:
  // up to kVerifyTries requests, each failure followed by a pause of
  // `retryInterval`. A set `*abort` ends the tries early with false.
  [[nodiscard]] static bool VerifyUpload(const AWS_Info* info);
  [[nodiscard]] static bool VerifyUpload(const AWS_Info* info, std::chrono::milliseconds retryInterval,
                                         const std::atomic<bool>* abort);

 private:
  class AWS_UploadWorker;
  struct UploadState;

  [[nodiscard]] std::shared_ptr<UploadState> Find(int id) const;

  // Constant after construction, except `ready_`.
  const std::string access_key_id_;
  const std::string secret_;
  std::atomic<bool> ready_{true};
  // Set before the first upload.
  S3TransferLimits limits_;
  std::chrono::milliseconds verify_retry_interval_ = kVerifyRetryInterval;

  mutable std::mutex uploads_mutex_;
  int last_upload_id_ = 0;                               // guarded by uploads_mutex_
  std::map<int, std::shared_ptr<UploadState>> uploads_;  // guarded by uploads_mutex_
  std::unique_ptr<ThreadGroup> threads_;                 // guarded by uploads_mutex_
};

}  // namespace LURNA
