#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "support/temp_dir.h"

namespace LURNA::test {

// A real S3-compatible server (the npm package s3rver, pinned under
// tests/s3) on a free loopback port, storing into a temporary folder. Bucket
// hosts are "<bucket>." + Host(), which the transfer library resolves to
// loopback. It checks AWS signature version 2 requests against the key
// kAccessKeyId / kSecret and takes the request date from "x-amz-date".
//
// The package is installed on first use by tests/s3/install.sh (which
// scripts/setup also runs); the script holds a lock, so test processes that
// start together install it once. Stopped and its folder removed with the
// object.
class S3rver {
 public:
  static constexpr const char* kAccessKeyId = "S3RVER";
  static constexpr const char* kSecret = "S3RVER";

  struct Options {
    std::vector<std::string> buckets;  // created at start
    // Accepts every well-formed signature. Needed for bucket-level requests,
    // whose signed resource s3rver computes without the trailing '/'.
    bool allow_mismatched_signatures = false;
  };

  // Starts the server and waits until it answers; nullptr with `*error` set
  // when it cannot be installed or started.
  [[nodiscard]] static std::unique_ptr<S3rver> Start(const Options& options, std::string* error);

  ~S3rver();
  S3rver(const S3rver&) = delete;
  S3rver& operator=(const S3rver&) = delete;

  [[nodiscard]] int port() const { return port_; }
  // The S3 host setting for this server: "s3.localhost:<port>".
  [[nodiscard]] std::string Host() const { return "s3.localhost:" + std::to_string(port_); }
  // Where the objects land on disk.
  [[nodiscard]] const std::string& directory() const { return data_.path(); }

 private:
  S3rver() = default;

  TempDir data_;
  std::unique_ptr<platform::ChildProcess> process_;
  int port_ = 0;
};

// Installs s3rver when it is missing (once per process); "" or the reason it
// could not be installed.
[[nodiscard]] std::string EnsureS3rverInstalled();

}  // namespace LURNA::test
