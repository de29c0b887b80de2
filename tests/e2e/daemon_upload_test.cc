// The whole upload road through the daemon: a recorded video, a transfer the
// cloud lists for this machine, the daemon's upload to S3 (s3rver) with the
// cloud's signature, and the start of encoding.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "cloud/cloud_manager.h"
#include "foundation/json.h"
#include "foundation/machine_identity.h"
#include "library/library_manager.h"
#include "library/pattern_manager.h"
#include "support/fake_cloud.h"
#include "support/s3rver.h"
#include "support/test_daemon.h"
#include "transfer/test_content.h"
#include "transfer/upload_manager.h"

namespace LURNA {
namespace {

using namespace std::chrono_literals;

// The fake cloud is started with this account and the daemon logs in with it, so both sides must
// use the same pair. The bucket name likewise ties s3rver, the cloud's settings and the object
// path checked at the end.
constexpr char kEmail[] = "road@example.com";
constexpr char kPassword[] = "pw-road-1";
constexpr char kBucket[] = "lurna-uploads";

std::string Text(const JsonObject& json, const char* key) {
  std::string value;
  json.GetString(key, value);
  return value;
}

// The deadline is looked at only after a failed check, so a condition that already holds succeeds
// whatever the limit, and one last check follows the final sleep. A slow check can overrun the
// limit.
bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

TEST(DaemonUploadTest, ARecordedVideoIsSyncedUploadedAndEncoded) {
  std::string error;
  auto cloud = test::FakeCloud::Start({std::string(kEmail) + ":" + kPassword}, &error);
  ASSERT_NE(cloud, nullptr) << error;
  auto s3 = test::S3rver::Start({.buckets = {kBucket}}, &error);
  ASSERT_NE(s3, nullptr) << error;
  JsonObject s3_config;
  s3_config.SetString("endpoint", s3->Host());
  s3_config.SetString("bucket", kBucket);
  s3_config.SetString("content_type", "video/mp4");
  JsonObject config;
  config.Set("s3", s3_config);
  // Posted before the transfer exists and before the daemon starts, so no upload can begin without
  // these S3 settings.
  cloud->AdminPost("config", config);

  // The account's library as an earlier run left it: the video recorded,
  // not yet described to the cloud.
  test::TestDaemon daemon;
  // 50u << 20 is 52,428,800 bytes, or 50 MiB. Random content lets the digest check below notice
  // pieces that are swapped or repeated, and the space and parentheses in the name must survive
  // into the object key.
  const std::string video = daemon.dir().WriteFile("Videos/Heat (1995).mp4", test::RandomBytes(50u << 20));
  const std::string db = daemon.dir().Join("LURNA/Users/1/library.db");
  std::filesystem::create_directories(daemon.dir().Join("LURNA/Users/1"));
  {
    // The block closes the test's own library before the daemon opens the same file. The library
    // is declared last because it is given the other three by reference, so it is destroyed first.
    auto client = CloudManager::CreateForTest();
    auto uploads = UploadManager::CreateForTest();
    auto patterns = PatternManager::CreateForTest();
    auto library = LibraryManager::CreateForTest(*client, *uploads, *patterns);
    ASSERT_TRUE(library->CreateDatabase(db));
    ASSERT_EQ(library->InsertMediaFile(MediaFile(std::filesystem::path(video))), 0);
  }
  JsonObject transfer;
  transfer.SetString("email", kEmail);
  transfer.SetString("machine_id", GetMachineId());
  transfer.SetString("client_path", video);
  transfer.SetString("title", "Heat");
  int id = 0;
  ASSERT_TRUE(cloud->CreateTransfer(transfer).GetInt("id", id));

  daemon.SetSetting("com.lurna.s3.host", s3->Host());
  ASSERT_TRUE(daemon.Start({"-s", "--base-url", cloud->BaseUrl(), "--provider", "pandastream"}));
  ASSERT_TRUE(daemon.WaitUntilRunning()) << daemon.Log();
  JsonObject login(daemon.Command("login", std::string("email=") + kEmail + "&password=" + kPassword));
  ASSERT_EQ(Text(login, "status"), "success") << login.ToJsonString();

  JsonObject record;
  // Each call fetches the list afresh and, as a side effect, copies the matching transfer into
  // record. The checks and failure messages after the wait read that last copy.
  auto status = [&] {
    JsonArray all(cloud->AdminGet("transfers"));
    for (size_t i = 0; i < all.Size(); ++i) {
      JsonObject candidate(all[i]);
      int found = 0;
      if (candidate.GetInt("id", found) && found == id) record = candidate;
    }
    return Text(record, "status");
  };
  ASSERT_TRUE(WaitUntil([&] { return status() == "Encoding"; }, 60s)) << record.ToJsonString() << daemon.Log();
  EXPECT_EQ(Text(record, "provider"), "pandastream");
  EXPECT_EQ(cloud->Requests("/api/file-transfer/start-encoding").Size(), 1u);
  // The key is made of user, transfer and file name: transfer 7 would give uploads/1/7/Heat
  // (1995).mp4, to which s3rver adds its suffix on disk.
  const std::string object =
      s3->directory() + "/" + kBucket + "/uploads/1/" + std::to_string(id) + "/Heat (1995).mp4._S3rver_object";
  // Comparing digests keeps a failure message to two short strings instead of two 50 MiB files.
  EXPECT_EQ(test::Md5Hex(test::ReadFile(object)), test::Md5Hex(test::ReadFile(video)));

  // The sync worker described the recorded video once and marked it.
  ASSERT_TRUE(WaitUntil([&] { return cloud->Requests("/api/media-library/add").Size() == 1; }, 20s));
  // The daemon must have ended before the test opens its library and reads the final counts.
  auto exit = daemon.Interrupt();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 0) << daemon.Log();
  auto client = CloudManager::CreateForTest();
  auto uploads = UploadManager::CreateForTest();
  auto patterns = PatternManager::CreateForTest();
  auto library = LibraryManager::CreateForTest(*client, *uploads, *patterns);
  ASSERT_TRUE(library->OpenDatabase(db));
  JsonObject counts;
  ASSERT_TRUE(library->GetLibraryCounts(counts));
  EXPECT_EQ(counts.ToJsonString(), R"({ "total": 1, "num_synced": 1, "num_uploaded": 0, "num_uploading": 0 })");
  // The wait above ended at the first request; this repeat after shutdown catches a second
  // description sent later.
  EXPECT_EQ(cloud->Requests("/api/media-library/add").Size(), 1u);
}

}  // namespace
}  // namespace LURNA
