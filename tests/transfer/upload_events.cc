/*
 * Records the codes an uploader reports and builds signed upload descriptions for tests. Callback
 * appends each code under the mutex and wakes the waiting threads. The waits search the whole
 * list, so a code that came before the wait began also counts.
 */
#include "transfer/upload_events.h"

#include <algorithm>
#include <stdexcept>

#include "transfer/aws_signing.h"
#include "transfer/s3_names.h"

namespace LURNA::test {
namespace {

bool IsFinal(int code) {
  return code == AWS_S3_UPLOAD_ABORT || code == AWS_S3_UPLOAD_COMPLETE || code == AWS_S3_UPLOAD_ERROR;
}

}  // namespace

int UploadEvents::Callback(AWS_UploadRecord* record, void* userData) {
  auto* events = static_cast<UploadEvents*>(userData);
  bool fail = false;
  {
    std::lock_guard lock(events->mutex_);
    events->codes_.push_back(record->code);
    fail = record->code == events->throw_on_;
  }
  events->cv_.notify_all();
  // Thrown after the lock is released and the code is stored, so a waiting test still sees the
  // code that was refused.
  if (fail) throw std::runtime_error("callback refused code " + std::to_string(record->code));
  return 0;
}

std::vector<int> UploadEvents::Codes() const {
  std::lock_guard lock(mutex_);
  return codes_;
}

bool UploadEvents::WaitForEnd(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [this] { return std::any_of(codes_.begin(), codes_.end(), IsFinal); });
}

bool UploadEvents::WaitForCode(int code, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout,
                      [this, code] { return std::find(codes_.begin(), codes_.end(), code) != codes_.end(); });
}

void UploadEvents::ThrowOn(int code) {
  std::lock_guard lock(mutex_);
  throw_on_ = code;
}

AWS_Info CloudSignedInfo(const std::string& host, const std::string& bucket, const std::string& key,
                         const std::string& path, const std::string& accessKeyId, const std::string& secret,
                         const std::string& contentType) {
  AWS_Info info;
  info.s3Host = host;
  info.bucket = bucket;
  info.key = key;
  info.localPath = path;
  info.accessKeyId = accessKeyId;
  // Taken once, because the header and the signed text must carry the same date.
  const std::string date = FormatHttpDate();
  if (!contentType.empty()) info.headers["Content-Type"] = contentType;
  info.headers["x-amz-acl"] = "public-read";
  info.headers["x-amz-date"] = date;
  // The signed lines are the method, an empty Content-MD5, the content type, an empty Date
  // (x-amz-date stands in for it), the x-amz headers in sorted order and the resource. An empty
  // content type still keeps its line. Bucket "media" with key "my film.mkv" ends the text with
  // "/media/my%20film.mkv".
  info.signature = HmacSha1Base64(secret, "PUT\n\n" + contentType + "\n\nx-amz-acl:public-read\nx-amz-date:" + date +
                                              "\n/" + bucket + "/" + EncodeKey(key));
  return info;
}

}  // namespace LURNA::test
