#pragma once

#include <chrono>
#include <curlpp/Easy.hpp>
#include <memory>
#include <string>
#include <vector>

#include "platform/regular_file.h"
#include "transfer/aws_bucket.h"
#include "transfer/aws_io.h"
#include "transfer/s3_names.h"

namespace LURNA {

// How long a transfer may take before it is given up: the connection must
// stand within `connect_timeout`, and a transfer slower than
// `low_speed_bytes_per_second` for `low_speed_time` ends with an error.
struct S3TransferLimits {
  std::chrono::milliseconds connect_timeout{30000};
  long low_speed_bytes_per_second = 1024;
  std::chrono::seconds low_speed_time{60};
};

// A client of the S3 REST interface with AWS signature version 2. Each
// request operation fills the given AWS_IO (status, headers, body) and
// reports nothing itself: the caller inspects the AWS_IO. A bucket that is
// not a DNS-style name, or an object operation without a key, is refused
// with a log line and leaves the AWS_IO unsent (not a success).
//
// Thread-safe for requests once configured: Send and Sign only read the
// connection's fields, so several threads may send at once. The setters and
// the bucket list (ListBuckets, GetBuckets) belong to one thread at a time.
//
// A request runs on a transfer handle: without `handle` it makes its own for
// the request; with a pointer to an empty handle it makes one and leaves it
// there for reuse; with a pointer to a handle it resets and reuses it.
class AWS_Connection {
 public:
  using TransferHandle = std::unique_ptr<curlpp::Easy>;

  AWS_Connection(std::string accessKeyId, std::string secretAccessKey);
  // Sends `authorization` as the whole Authorization value of every request.
  explicit AWS_Connection(std::string authorization);
  AWS_Connection(const AWS_Connection&) = delete;
  AWS_Connection& operator=(const AWS_Connection&) = delete;

  // 2 or more: transfer progress on standard output; 3 or more: also the
  // string-to-sign, the extra headers and the transfer library's trace (with
  // the Authorization value written as "***").
  void SetVerbosity(int verbosity) { verbosity_ = verbosity; }
  [[nodiscard]] int Verbosity() const { return verbosity_; }

  // The S3 service endpoint (setting kS3HostSetting), maybe with ":port".
  void SetHost(std::string host) { host_ = std::move(host); }
  [[nodiscard]] const std::string& Host() const { return host_; }

  void SetTransferLimits(const S3TransferLimits& limits) { limits_ = limits; }
  [[nodiscard]] const S3TransferLimits& TransferLimits() const { return limits_; }

  // Objects. PutObject sends the file at `path` as raw bytes, opened as a
  // platform::RegularFile (a pipe, a device or another user's link is not
  // read); when it does not open, nothing is sent. The second form sends a
  // file already open, from its start: the very file its caller checked.
  // PutObjectStream sends io.input from its start.
  void PutObject(const std::string& bucket, const std::string& key, const std::string& acl, const std::string& path,
                 AWS_IO& io, TransferHandle* handle = nullptr) const;
  void PutObject(const std::string& bucket, const std::string& key, const std::string& acl,
                 platform::RegularFile& file, AWS_IO& io, TransferHandle* handle = nullptr) const;
  void PutObjectStream(const std::string& bucket, const std::string& key, const std::string& acl, AWS_IO& io,
                       TransferHandle* handle = nullptr) const;
  void GetObject(const std::string& bucket, const std::string& key, AWS_IO& io, TransferHandle* handle = nullptr) const;
  void HeadObject(const std::string& bucket, const std::string& key, AWS_IO& io,
                  TransferHandle* handle = nullptr) const;
  void DeleteObject(const std::string& bucket, const std::string& key, AWS_IO& io,
                    TransferHandle* handle = nullptr) const;
  void CopyObject(const std::string& sourceBucket, const std::string& sourceKey, const std::string& bucket,
                  const std::string& key, bool copyMetadata, AWS_IO& io, TransferHandle* handle = nullptr) const;

  // Buckets.
  void ListAllMyBuckets(AWS_IO& io, TransferHandle* handle = nullptr) const;
  void CreateBucket(const std::string& bucket, AWS_IO& io, TransferHandle* handle = nullptr) const;
  void ListBucket(const std::string& bucket, AWS_IO& io, TransferHandle* handle = nullptr) const;
  void DeleteBucket(const std::string& bucket, AWS_IO& io, TransferHandle* handle = nullptr) const;

  // Access control. The getters return the answer body.
  std::string GetObjectAcl(const std::string& bucket, const std::string& key, AWS_IO& io,
                           TransferHandle* handle = nullptr) const;
  std::string GetBucketAcl(const std::string& bucket, AWS_IO& io, TransferHandle* handle = nullptr) const;
  void PutObjectAcl(const std::string& bucket, const std::string& key, const std::string& aclXml, AWS_IO& io,
                    TransferHandle* handle = nullptr) const;
  void PutBucketAcl(const std::string& bucket, const std::string& aclXml, AWS_IO& io,
                    TransferHandle* handle = nullptr) const;
  void SetObjectCannedAcl(const std::string& bucket, const std::string& key, const std::string& acl, AWS_IO& io,
                          TransferHandle* handle = nullptr) const;
  void SetBucketCannedAcl(const std::string& bucket, const std::string& acl, AWS_IO& io,
                          TransferHandle* handle = nullptr) const;

  // Appends the objects of `bucket.name` to `bucket.objects`; false when the
  // listing failed.
  bool ListBucket(AWS_Bucket& bucket) const;
  // Replaces the bucket list with the account's buckets (and, when asked,
  // their objects); false when the account listing failed.
  bool ListBuckets(bool listObjects);
  // The bucket list, listed first when `refresh` is set or it is empty.
  const std::vector<AWS_Bucket>& GetBuckets(bool listObjects, bool refresh);

  // Performs one request; every operation above ends here. Never throws: a
  // failure inside the transfer library sets io.error.
  void Send(const std::string& url, const std::string& resource, const std::string& method, AWS_IO& io,
            TransferHandle* handle = nullptr) const;

  // The local signature of a request for `resource` (the signed path without
  // its leading '/'). Adds "x-amz-date" (io.date) and "x-amz-storage-class"
  // to io.requestHeaders, so that they are sent and signed.
  [[nodiscard]] std::string Sign(AWS_IO& io, const std::string& resource, const std::string& method) const;

 private:
  // URL and signed resource of an object or a bucket request; false (logged)
  // when the bucket or key may not be sent.
  bool ObjectTarget(const std::string& bucket, const std::string& key, const std::string& subresource, std::string& url,
                    std::string& resource) const;
  bool BucketTarget(const std::string& bucket, const std::string& subresource, std::string& url,
                    std::string& resource) const;
  // False (logged) when a request header, the key id, the signature or the
  // authorization override holds text that would break the header block.
  bool HeadersAreSafe(const AWS_IO& io, const std::string& url) const;
  // Runs a request whose answer body goes to a local buffer; returns the body.
  std::string SendForText(const std::string& url, const std::string& resource, AWS_IO& io,
                          TransferHandle* handle) const;
  // Sends `body` from memory as the request body of a PUT.
  void SendText(const std::string& url, const std::string& resource, const std::string& body, AWS_IO& io,
                TransferHandle* handle) const;

  // Constant while requests run.
  std::string access_key_id_;
  std::string secret_access_key_;
  int verbosity_ = 0;
  std::string host_ = kDefaultS3Host;
  S3TransferLimits limits_;
  std::string authorization_;  // replaces "AWS <key id>:<signature>" when set

  // Owned by the thread that lists buckets.
  std::vector<AWS_Bucket> buckets_;
};

}  // namespace LURNA
