#pragma once

#include <map>
#include <memory>
#include <string>

#include "transfer/s3_names.h"
#include "transfer/upload_source.h"

namespace LURNA {

// What one S3 upload needs: where the object goes, the local file, and the
// signature with the request headers it covers (both from the cloud, which
// keeps the secret). A plain value, copied freely (copies share `source`).
struct AWS_Info {
  std::string bucket;
  std::string key;
  std::string acl = "public-read";  // sent as "x-amz-acl"; the cloud signs it
  std::string localPath;
  // The file to send, as its owner checked it; null: `localPath` opened as
  // a platform::RegularFile when the upload starts.
  std::shared_ptr<const UploadSource> source;
  std::string signature;                       // empty: the connection signs locally with `secret`
  std::map<std::string, std::string> headers;  // covered by `signature`
  std::string accessKeyId;
  std::string secret;
  // The S3 service endpoint (setting kS3HostSetting), maybe with ":port".
  std::string s3Host = kDefaultS3Host;
};

}  // namespace LURNA
