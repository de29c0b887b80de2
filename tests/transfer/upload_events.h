#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "transfer/aws_info.h"
#include "transfer/aws_uploader.h"
#include "transfer/test_content.h"

namespace LURNA::test {

// Collects an uploader's callback codes, as a task would see them.
// Thread-safe; pass the recorder as the callback's user data.
class UploadEvents {
 public:
  static int Callback(AWS_UploadRecord* record, void* userData);

  // The codes so far, in order.
  [[nodiscard]] std::vector<int> Codes() const;
  // Waits until a final code (3, 4 or 5) arrived; false after `timeout`.
  bool WaitForEnd(std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
  // Waits until `code` arrived; false after `timeout`.
  bool WaitForCode(int code, std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;

  // Makes the callback throw when it receives `code`.
  void ThrowOn(int code);

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<int> codes_;  // guarded by mutex_
  int throw_on_ = 0;        // guarded by mutex_
};

// The description of an upload signed the way the cloud signs it: the
// signature covers x-amz-acl (public-read), x-amz-date (now) and the
// Content-Type when given, all of which go into `headers`.
[[nodiscard]] AWS_Info CloudSignedInfo(const std::string& host, const std::string& bucket, const std::string& key,
                                       const std::string& path, const std::string& accessKeyId,
                                       const std::string& secret, const std::string& contentType = "");

}  // namespace LURNA::test
