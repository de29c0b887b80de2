/*
 * Times how long a file takes from the listing of its transfer to the start of its encoding,
 * against a fake cloud. Start builds the pieces in order of need, settings first, and hands them
 * to an UploadRoad. Run then creates one transfer, steps the library's clock and polls its ledger
 * for the outcome. Settings live in the process-wide ConfigManager, which the destructor shuts
 * down, so the lives of two roads must not overlap.
 */
#include "upload_road.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "cloud/cloud_manager.h"
#include "cloud/cloud_settings.h"
#include "config/config_manager.h"
#include "foundation/machine_identity.h"
#include "foundation/unique_names.h"
#include "library/library_manager.h"
#include "library/pattern_manager.h"
#include "support/fake_cloud.h"
#include "support/temp_dir.h"
#include "support/test_clocks.h"
#include "transfer/mime_types.h"
#include "transfer/s3_names.h"
#include "transfer/upload_manager.h"

namespace lusync_bench {

using namespace LURNA;
using Clock = std::chrono::steady_clock;

struct UploadRoad::Parts {
  test::TempDir dir;
  std::unique_ptr<test::ScopedEnv> appdata;
  std::unique_ptr<test::FakeCloud> cloud;
  std::unique_ptr<CloudManager> client;
  std::unique_ptr<PatternManager> patterns;
  std::unique_ptr<UploadManager> uploads;
  std::unique_ptr<LibraryManager> library;
  // The library's clock is made from this value, so Run moves time forward without waiting: the
  // first run takes it to 2,000,000,031, the second to 2,000,000,062.
  std::atomic<int64_t> now{2'000'000'000};
  std::string path;
  std::string s3_directory;
  std::string bucket;
};

std::unique_ptr<UploadRoad> UploadRoad::Start(const std::string& s3Host, const std::string& s3Directory,
                                              const std::string& bucket, const std::string& path,
                                              std::string* error) {
  auto parts = std::make_unique<Parts>();
  Parts& p = *parts;
  p.path = path;
  p.s3_directory = s3Directory;
  p.bucket = bucket;
  // Set before Init below, so that a lookup of APPDATA from there on gets the temporary folder.
  p.appdata = std::make_unique<test::ScopedEnv>("APPDATA", p.dir.path());
  ConfigOptions options;
  options.application_name = "UploadBench";
  options.config_file_name = "upload_bench.conf";
  options.defaults_text = R"({ "Settings": { } })";
  options.shared_memory_prefix = MakeUniqueId("LURNA_UPLOAD_BENCH");
  if (!ConfigManager::Instance().Init(options)) {
    *error = "cannot make a settings store";
    return nullptr;
  }
  p.cloud = test::FakeCloud::Start({"bench@example.com:bench"}, error);
  if (!p.cloud) return nullptr;
  JsonObject s3;
  s3.SetString("endpoint", s3Host);
  s3.SetString("bucket", bucket);
  const std::string type = GetMimeType(path);
  if (!type.empty()) s3.SetString("content_type", type);
  JsonObject config;
  config.Set("s3", s3);
  p.cloud->AdminPost("config", config);
  // The fake's address is known only once it has started, and the client is created after both
  // values are in place.
  ConfigManager::Instance().SetValue(cloud_settings::kApiBaseUrl, p.cloud->BaseUrl());
  ConfigManager::Instance().SetValue(kS3HostSetting, s3Host);

  p.client = CloudManager::CreateForTest();
  p.client->SetAutoLogin(false);
  p.client->Initialize();
  std::string login_error;
  if (p.client->Login("bench@example.com", "bench", &login_error) != 0) {
    *error = "login failed: " + login_error;
    return nullptr;
  }
  p.patterns = PatternManager::CreateForTest();
  p.uploads = UploadManager::CreateForTest();
  p.library = LibraryManager::CreateForTest(*p.client, *p.uploads, *p.patterns);
  p.library->SetClockForTest(test::SteadyFrom(p.now));
  p.library->Init();
  p.uploads->Start(3);
  // The database must exist before the insert; when it cannot be made, || skips the insert.
  if (!p.library->CreateDatabase(p.dir.Join("library.db")) ||
      p.library->InsertMediaFile(MediaFile(std::filesystem::path(path))) != 0) {
    *error = "cannot record the file in the library";
    return nullptr;
  }
  return std::unique_ptr<UploadRoad>(new UploadRoad(std::move(parts)));
}

UploadRoad::UploadRoad(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

// Work stops before anything is freed. The library was built on references to the client, the
// upload manager and the patterns, so it goes before them; the fake cloud outlives the client that
// talks to it, and the settings go last.
UploadRoad::~UploadRoad() {
  parts_->library->CloseDatabase();
  parts_->uploads->Stop();
  parts_->library.reset();
  parts_->uploads.reset();
  parts_->client->Stop();
  parts_->client.reset();
  parts_->cloud.reset();
  ConfigManager::Instance().Shutdown();
}

double UploadRoad::Run() {
  Parts& p = *parts_;
  JsonObject desc;
  desc.SetString("machine_id", GetMachineId());
  desc.SetString("client_path", p.path);
  int id = 0;
  if (!p.cloud->CreateTransfer(desc).GetInt("id", id)) return -1;
  // Taken after the transfer is created, so that the request to the fake is not part of the time.
  const auto start = Clock::now();
  p.now += 31;  // the checker's next tick lists the transfer
  const auto deadline = start + std::chrono::minutes(10);
  for (;;) {
    // No entry yet means the library has not listed the transfer, so polling goes on.
    auto entry = p.library->LedgerForTest().Find(id);
    if (entry && entry->state == TransferLedger::State::kCompleted && entry->encoding_started) break;
    // The deadline runs on real time, not on the stepped clock.
    if ((entry && entry->state != TransferLedger::State::kUploading) || Clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // Each transfer has a key of its own; the disk keeps only the last.
  std::error_code ec;
  std::filesystem::remove_all(p.s3_directory + "/" + p.bucket + "/uploads", ec);
  return seconds;
}

}  // namespace lusync_bench
