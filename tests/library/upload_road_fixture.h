#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "library_fixture.h"
#include "support/s3rver.h"

namespace LURNA::test {

// The upload road with real peers: the library fixture's fake cloud and
// database, s3rver as S3 (the fake cloud signs for it), the upload manager
// with 3 workers reporting progress every 10 ms, and a clock the test moves
// so that the upload checker fetches when the test says.
class UploadRoadFixture : public LibraryFixture {
 protected:
  static constexpr const char* kBucket = "lurna-uploads";

  void SetUp() override;
  void TearDown() override;

  // A transfer of `path` for this machine on the fake cloud; its id.
  int AddTransfer(const std::string& path, const std::string& title = "A film");
  // Moves the clock past the fetch interval, so that the checker's next
  // tick lists the transfers.
  void NextCheck() { now_ += 31; }
  // The fake cloud's record of the transfer (with its "history").
  JsonObject Transfer(int id);
  std::string TransferStatus(int id);
  // The stored object's bytes in the bucket ("" when absent).
  std::string StoredObject(int id, const std::string& file_name);
  // Requests of `path` (e.g. "/api/file-transfer/start-encoding") for the transfer.
  int RequestsFor(const std::string& path, int id, const std::string& id_param);
  // A video recorded in the library, `size` bytes (sparse above 64 MiB).
  std::string LibraryVideo(const std::string& name, uint64_t size, int seed = 0);

  std::unique_ptr<S3rver> s3_;
  std::atomic<int64_t> now_{2'000'000'000};
};

}  // namespace LURNA::test
