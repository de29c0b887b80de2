/*
 * Builds the media library and all it needs around a fake cloud, and takes it down again. The
 * cloud, the application data folder and the settings store last for a whole suite, while clients
 * and managers are made anew for each test. SetUp needs the cloud that SetUpTestSuite started, and
 * LogIn, CreateDb and AddedMedia work on what these two leave behind. The free functions at the
 * end run the sqlite3 program on a database file, so a test compares what is stored with what the
 * library says.
 */
#include "library_fixture.h"

#include "cloud/cloud_settings.h"
#include "config/config_manager.h"
#include "foundation/unique_names.h"
#include "platform/child_process.h"

#include <thread>

namespace LURNA::test {

std::unique_ptr<FakeCloud> LibraryFixture::cloud_;
std::unique_ptr<TempDir> LibraryFixture::appdata_;

namespace {

std::unique_ptr<ScopedEnv>& AppDataEnv() {
  static std::unique_ptr<ScopedEnv> env;
  return env;
}

}  // namespace

void LibraryFixture::SetUpTestSuite() {
  appdata_ = std::make_unique<TempDir>();
  // Set before Init and kept until after Shutdown, so the settings store never runs with the
  // user's own APPDATA.
  AppDataEnv() = std::make_unique<ScopedEnv>("APPDATA", appdata_->path());
  ConfigOptions options;
  options.application_name = "LibraryTest";
  options.config_file_name = "library_test.conf";
  options.defaults_text = R"({ "Settings": { } })";
  options.shared_memory_prefix = MakeUniqueId("LURNA_LIBRARY_TEST");
  ASSERT_TRUE(ConfigManager::Instance().Init(options));
  std::string error;
  cloud_ = FakeCloud::Start({std::string(kEmail) + ":" + kPassword}, &error);
  ASSERT_NE(cloud_, nullptr) << error;
}

void LibraryFixture::TearDownTestSuite() {
  // Undoes SetUpTestSuite backwards: the settings store shuts down while its folder exists, and
  // the variable goes before the folder it names.
  cloud_.reset();
  ConfigManager::Instance().Shutdown();
  AppDataEnv().reset();
  appdata_.reset();
}

void LibraryFixture::SetUp() {
  ASSERT_NE(cloud_, nullptr);
  cloud_->AdminPost("reset", JsonObject());
  ConfigManager::Instance().SetValue(cloud_settings::kApiBaseUrl, cloud_->BaseUrl());
  client_ = CloudManager::CreateForTest();
  client_->SetAutoLogin(false);
  ASSERT_TRUE(client_->Initialize());
  patterns_ = PatternManager::CreateForTest();
  ASSERT_TRUE(patterns_->InitFromFolderForTest(std::string(LUSYNC_SOURCE_DIR) + "/src/library/patterns"));
  uploads_ = UploadManager::CreateForTest();
  library_ = LibraryManager::CreateForTest(*client_, *uploads_, *patterns_);
  ASSERT_TRUE(library_->Init());
}

void LibraryFixture::TearDown() {
  // The library was built on the other three, so it stops and goes first. The null checks matter
  // because gtest calls TearDown even when an ASSERT ended SetUp halfway.
  if (library_) library_->Shutdown();
  library_.reset();
  if (uploads_) uploads_->Stop();
  uploads_.reset();
  if (client_) client_->Stop();
  client_.reset();
  patterns_.reset();
}

::testing::AssertionResult LibraryFixture::LogIn() {
  std::string error;
  if (const int status = client_->Login(kEmail, kPassword, &error); status != 0) {
    return ::testing::AssertionFailure() << "the login failed (" << status << "): " << error;
  }
  cloud_->ClearRequests();
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult LibraryFixture::CreateDb() {
  if (library_->CreateDatabase(DbPath())) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "cannot create " << DbPath();
}

std::string LibraryFixture::WriteMedia(const std::string& relative, size_t size, int seed) const {
  std::string content(size, '\0');
  // Seed 0 starts 0, 31, 62 and seed 1 starts 7, 38, 69. The i / 251 term keeps the bytes from
  // repeating every 256: byte 256 is 1 where byte 0 is 0.
  for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 31 + static_cast<size_t>(seed) * 7 + i / 251) & 0xff);
  return dir_.WriteFile("media/" + relative, content);
}

std::vector<JsonObject> LibraryFixture::AddedMedia(int min) {
  std::vector<JsonObject> out;
  JsonArray requests = cloud_->Requests("/api/media-library/add", min);
  for (size_t i = 0; i < requests.Size(); ++i) {
    JsonObject request(requests[i]);
    JsonObject params;
    request.GetObject("params", params);
    // The media object travels as JSON text inside the "data" parameter, so it is parsed a second
    // time here.
    std::string data;
    params.GetString("data", data);
    out.emplace_back(Json(data));
  }
  return out;
}

bool LibraryFixture::WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    // The deadline is looked at only after `done` has failed, so a condition that came true during
    // the last sleep still counts.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string Sqlite3(const std::string& db, const std::string& command) {
  platform::ProcessOptions options;
  options.argv = {"/usr/bin/sqlite3", db, command};
  std::string error;
  auto process = platform::ChildProcess::Start(options, &error);
  // A failure comes back as text, so the caller's comparison fails and prints the reason.
  if (!process) return "cannot start sqlite3: " + error;
  if (!process->Wait(std::chrono::seconds(20))) return "sqlite3 did not end";
  return process->Output();
}

std::string OutsideSql(const std::string& db, const std::string& command) {
  platform::ProcessOptions options;
  options.argv = {"/usr/bin/sqlite3", "-cmd", ".timeout 5000", db, command};
  std::string error;
  auto process = platform::ChildProcess::Start(options, &error);
  if (!process) return "cannot start sqlite3: " + error;
  if (!process->Wait(std::chrono::seconds(20))) return "sqlite3 did not end";
  return process->Output() + process->ErrorOutput();
}

}  // namespace LURNA::test
