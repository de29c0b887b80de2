#pragma once

#include <string>

namespace LURNA {

// Where S3 lives and how bucket names and object keys become a URL. The
// bucket is part of the host name and the key part of the path, so both are
// checked or escaped here before anything is sent. Thread-safe.

// The setting that names the S3 service endpoint, and its default. Bucket
// hosts are "<bucket>." + the endpoint; a port may follow the endpoint.
inline constexpr const char* kS3HostSetting = "com.lurna.s3.host";
inline constexpr const char* kDefaultS3Host = "s3.amazonaws.com";

// The endpoint from the settings store (kS3HostSetting), the default when
// the setting is missing or empty. Whoever fills an upload's AWS_Info asks
// here, so a changed setting applies from the next upload on.
[[nodiscard]] std::string ConfiguredS3Host();

// A DNS-style bucket name: 3 to 63 characters of lower-case letters, digits,
// '-' and '.', in dot-separated labels that each start and end with a letter
// or digit, and not an IPv4 address.
[[nodiscard]] bool IsValidBucketName(const std::string& bucket);

// The key with every '/'-separated segment percent-encoded: RFC 3986
// unreserved characters stay, every other byte becomes %XX (upper case).
[[nodiscard]] std::string EncodeKey(const std::string& key);

}  // namespace LURNA
