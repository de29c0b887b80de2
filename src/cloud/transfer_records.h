#pragma once

#include <cstdint>
#include <string>

#include "foundation/json.h"

namespace LURNA {

// What the cloud service sends about machines and file transfers. Plain
// copyable values, not thread-safe; readers and writers follow the rules of
// account_records.h.

// The state of a file transfer on the service.
enum class TransferStatus : int {
  kUnknown = 0,
  kPending = 1,
  kUploading = 2,
  kEncoding = 3,
  kComplete = 4,
  kCancelled = 5,
  kRejected = 6,
  kFtpdown = 7,
  kEncodeErr = 8,
  kRemoveFile = 9,
};

// One machine registered with the account.
struct DeviceInfo {
  int id = 0;
  int account_id = 0;
  int profile_id = 0;
  std::string machine_id;
  std::string machine_ip;
  std::string machine_name;
  std::string client_type;
  std::string client_version;
  std::string expiry_date;
  int enabled = 0;
  int active = 0;

  DeviceInfo() = default;
  explicit DeviceInfo(const JsonObject& json);

  // False, reading nothing else, when id cannot be read as an integer.
  bool FromJson(const JsonObject& json);
  // The eleven members in field order.
  [[nodiscard]] JsonObject ToJson() const;
};

// One file transfer of the service. `status` holds the service's name as
// sent; `client_path` is the file on the machine `machine_id` names.
struct FileTransferInfo {
  int id = 0;
  int direction = 0;
  int64_t modified_at = 0;
  int account_id = 0;
  std::string machine_id;
  int media_id = 0;
  int media_file_id = 0;
  int encoder_job_id = 0;
  int product_code = 0;
  int number_of_encoder_jobs = 0;
  int server_id = 0;
  std::string username;
  std::string password;
  std::string user_agent;
  int library_id = 0;
  std::string file_name;
  std::string file_path;
  std::string base_url;
  std::string upload_url;
  std::string status;
  std::string luhash;
  std::string client_path;
  std::string title;
  int64_t filesize = 0;
  int64_t bytes_loaded = 0;
  int64_t bytes_total = 0;

  FileTransferInfo() = default;
  explicit FileTransferInfo(const JsonObject& json);

  // Reads the 26 members; there is no validity result.
  void FromJson(const JsonObject& json);
  // The 26 members in field order.
  [[nodiscard]] JsonObject ToJson() const;
};

// The signing data of one S3 upload, filled member by member from the
// service's get-s3-headers answer.
struct S3HeadersInfo {
  std::string bucket;
  std::string key;
  std::string acl = "public-read";
  std::string aws_id;
  std::string signature;
  std::string canonical;
  std::string headers;

  // bucket, key, acl, aws_id, signature, canonical, headers.
  [[nodiscard]] JsonObject ToJson() const;
};

}  // namespace LURNA
