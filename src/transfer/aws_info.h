#pragma once

#include <map>
#include <string>

#include "transfer/s3_names.h"

namespace LURNA {

// What one S3 upload needs: where the object goes, the local file, and the
// signature with the request headers it covers (both from the cloud, which
// keeps the secret). A plain value, copied freely.
struct AWS_Info {
  std::string bucket;
  std::string key;
  std::string acl = "public-read";  // sent as "x-amz-acl"; the cloud signs it
  std::string localPath;
  std::string signature;                       // empty: the connection signs locally with `secret`
  std::map<std::string, std::string> headers;  // covered by `signature`
  std::string accessKeyId;
  std::string secret;
  // The S3 service endpoint (setting kS3HostSetting), maybe with ":port".
  std::string s3Host = kDefaultS3Host;
};

}  // namespace LURNA
