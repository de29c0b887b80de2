#pragma once

#include <memory>
#include <string>

namespace lusync_bench {

// The daemon's whole upload road in this process: the fake cloud, a logged
// in cloud client, the upload manager with 3 workers and the library with a
// database holding the benchmark's file, all pointed at an S3 server. Each
// Run lists one new pending transfer of the file and waits until the
// library has started its encoding.
class UploadRoad {
 public:
  // nullptr with `*error` set when a peer cannot be started.
  [[nodiscard]] static std::unique_ptr<UploadRoad> Start(const std::string& s3Host, const std::string& s3Directory,
                                                         const std::string& bucket, const std::string& path,
                                                         std::string* error);
  ~UploadRoad();
  UploadRoad(const UploadRoad&) = delete;
  UploadRoad& operator=(const UploadRoad&) = delete;

  // Seconds from the transfer's listing to the start of encoding; negative
  // when the road failed.
  double Run();

 private:
  struct Parts;
  explicit UploadRoad(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

}  // namespace lusync_bench
