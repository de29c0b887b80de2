/*
 * Gives tests a whole upload path: a local S3 server, a test cloud that is told about it, and a
 * library with running uploads. Helpers create transfers and media files, then read back what the
 * cloud and the bucket hold, so a test can compare both ends.
 */
#include "upload_road_fixture.h"

#include <filesystem>
#include <fstream>
#include <thread>

#include "config/config_manager.h"
#include "foundation/machine_identity.h"
#include "support/test_clocks.h"
#include "transfer/s3_names.h"
#include "transfer/test_content.h"

namespace LURNA::test {

void UploadRoadFixture::SetUp() {
  LibraryFixture::SetUp();
  std::string error;
  // Started first, because the settings below need the host of the running server.
  s3_ = S3rver::Start({.buckets = {kBucket}}, &error);
  ASSERT_NE(s3_, nullptr) << error;
  ConfigManager::Instance().SetValue(kS3HostSetting, s3_->Host());
  JsonObject s3;
  s3.SetString("endpoint", s3_->Host());
  s3.SetString("bucket", kBucket);
  s3.SetString("secret", S3rver::kSecret);
  s3.SetString("content_type", "video/mp4");
  JsonObject config;
  config.Set("s3", s3);
  Cloud().AdminPost("config", config);
  library_->SetClockForTest(test::SteadyFrom(now_));
  uploads_->SetProgressIntervalForTest(std::chrono::milliseconds(10));
  ASSERT_TRUE(uploads_->Start(3));
  LogIn();
  CreateDb();
}

void UploadRoadFixture::TearDown() {
  // gtest calls TearDown even after a failed ASSERT in SetUp, hence the null checks. Uploads stop
  // before the S3 server goes.
  if (library_) library_->CloseDatabase();
  if (uploads_) uploads_->Stop();
  LibraryFixture::TearDown();
  s3_.reset();
}

int UploadRoadFixture::AddTransfer(const std::string& path, const std::string& title) {
  JsonObject desc;
  desc.SetString("machine_id", GetMachineId());
  desc.SetString("client_path", path);
  desc.SetString("title", title);
  JsonObject transfer = Cloud().CreateTransfer(desc);
  int id = 0;
  EXPECT_TRUE(transfer.GetInt("id", id)) << transfer.ToJsonString();
  return id;
}

JsonObject UploadRoadFixture::Transfer(int id) {
  JsonArray all(Cloud().AdminGet("transfers"));
  for (size_t i = 0; i < all.Size(); ++i) {
    JsonObject transfer(all[i]);
    int found = 0;
    if (transfer.GetInt("id", found) && found == id) return transfer;
  }
  // An unknown id gives an empty object, so TransferStatus returns "" for it.
  return JsonObject();
}

std::string UploadRoadFixture::TransferStatus(int id) {
  std::string status;
  Transfer(id).GetString("status", status);
  return status;
}

std::string UploadRoadFixture::StoredObject(int id, const std::string& file_name) {
  // s3rver keeps an object as "<key>._S3rver_object" under the bucket folder.
  const std::string object = s3_->directory() + "/" + kBucket + "/uploads/1/" + std::to_string(id) + "/" +
                             file_name + "._S3rver_object";
  // A missing object and an empty one both read as "".
  if (!std::filesystem::exists(object)) return "";
  return ReadFile(object);
}

int UploadRoadFixture::RequestsFor(const std::string& path, int id, const std::string& id_param) {
  JsonArray requests = Cloud().Requests(path);
  int count = 0;
  for (size_t i = 0; i < requests.Size(); ++i) {
    JsonObject params;
    JsonObject(requests[i]).GetObject("params", params);
    std::string value;
    params.GetString(id_param, value);
    if (value == std::to_string(id)) ++count;
  }
  return count;
}

std::string UploadRoadFixture::LibraryVideo(const std::string& name, uint64_t size, int seed) {
  const std::string path = dir_.Join("media/" + name);
  std::filesystem::create_directories(dir_.Join("media"));
  // Above 64 MiB (67108864 bytes) the file is sparse, and `seed` is not used.
  if (size > (64u << 20)) {
    MakeSparseFile(path, size);
  } else {
    std::string content = RandomBytes(size);
    // The seed sets only the first byte and is cut to 8 bits, so 1 and 257 give the same content.
    if (!content.empty()) content[0] = static_cast<char>(seed);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // library hears of it.
    std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  library_->OnFileAdded(path);
  EXPECT_TRUE(library_->HasFile(path)) << path;
  return path;
}

}  // namespace LURNA::test
