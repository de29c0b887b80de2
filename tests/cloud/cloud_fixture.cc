/*
 * Gives client tests a private world: a temporary APPDATA directory, a settings store and a fake
 * cloud last for a suite, while the client is new for each test and the server and settings are
 * reset. SetUp passes the server's address to the client through the store. The helpers then log
 * in, read settings, inspect received requests and prescribe answers.
 */
#include "cloud_fixture.h"

#include "cloud/cloud_settings.h"
#include "config/config_manager.h"
#include "config/password_mask.h"
#include "foundation/unique_names.h"

namespace LURNA::test {

std::unique_ptr<FakeCloud> CloudFixture::cloud_;
std::unique_ptr<TempDir> CloudFixture::appdata_;

namespace {

// Keeps the changed variable in force after SetUpTestSuite returns, until TearDownTestSuite resets
// it.
std::unique_ptr<ScopedEnv>& AppDataEnv() {
  static std::unique_ptr<ScopedEnv> env;
  return env;
}

// Every key the client reads or writes, removed before each test.
const char* const kClientKeys[] = {
    cloud_settings::kApiBaseUrl,  cloud_settings::kWebBaseUrl,   cloud_settings::kActiveToken,
    cloud_settings::kEmail,       cloud_settings::kPassword,     kPasswordMaskKey,
    cloud_settings::kUsername,    cloud_settings::kActiveProfile, cloud_settings::kDeauthorised,
    cloud_settings::kLogin,
};

}  // namespace

void CloudFixture::SetUpTestSuite() {
  appdata_ = std::make_unique<TempDir>();
  // Set before Init, so that a path taken from APPDATA falls inside the temporary directory.
  AppDataEnv() = std::make_unique<ScopedEnv>("APPDATA", appdata_->path());
  // A store of this test process's own, so that tests run in parallel.
  ConfigOptions options;
  options.application_name = "CloudTest";
  options.config_file_name = "cloud_test.conf";
  options.defaults_text = R"({ "Settings": { } })";
  options.shared_memory_prefix = MakeUniqueId("LURNA_CLOUD_TEST");
  ASSERT_TRUE(ConfigManager::Instance().Init(options));
  std::string error;
  // The account is registered as "email:password" from the same constants that LogIn uses.
  cloud_ = FakeCloud::Start({std::string(kEmail) + ":" + kPassword}, &error);
  ASSERT_NE(cloud_, nullptr) << error;
}

// Undoes the setup in reverse, so the store shuts down while its directory and APPDATA are still
// in place.
void CloudFixture::TearDownTestSuite() {
  cloud_.reset();
  ConfigManager::Instance().Shutdown();
  AppDataEnv().reset();
  appdata_.reset();
}

void CloudFixture::SetUp() {
  ASSERT_NE(cloud_, nullptr);
  // Must come before the base URL is written below, since that key is in the list too.
  for (const char* key : kClientKeys) ConfigManager::Instance().DeleteValue(key);
  cloud_->AdminPost("reset", JsonObject());
  client_ = CloudManager::CreateForTest();
  client_->SetAutoLogin(false);
  client_->SetDelegate(&delegate_);
  client_->AddListener(&listener_);
  // Written before Initialize; the last assertion proves that the client took it and will talk to
  // the fake server.
  SetSetting(cloud_settings::kApiBaseUrl, cloud_->BaseUrl());
  ASSERT_TRUE(client_->Initialize());
  ASSERT_EQ(client_->GetApiBaseUrl(), cloud_->BaseUrl());
}

void CloudFixture::TearDown() {
  // SetUp can fail before a client exists, and TearDown runs even then.
  if (client_) client_->Stop();
  client_.reset();
}

::testing::AssertionResult CloudFixture::LogIn() {
  std::string error;
  if (const int status = client_->Login(kEmail, kPassword, &error); status != 0) {
    return ::testing::AssertionFailure() << "the login failed (" << status << "): " << error;
  }
  // Drops the traces of the login itself, so a test sees only what it causes afterwards.
  cloud_->ClearRequests();
  events_.Clear();
  return ::testing::AssertionSuccess();
}

// The result of the lookup is ignored; HasSetting tells whether the key exists.
std::string CloudFixture::Setting(const std::string& key) {
  std::string value;
  ConfigManager::Instance().GetValue(key, value);
  return value;
}

bool CloudFixture::HasSetting(const std::string& key) {
  std::string value;
  return ConfigManager::Instance().GetValue(key, value);
}

void CloudFixture::SetSetting(const std::string& key, const std::string& value) {
  ConfigManager::Instance().SetValue(key, value);
}

// A wrong count fails the test but does not stop it: no request gives an empty string, several
// give the first body.
std::string CloudFixture::OnlyBody(const std::string& path) {
  JsonArray requests = cloud_->Requests(path);
  EXPECT_EQ(requests.Size(), 1u) << path << ": " << requests.ToJsonString();
  JsonObject request;
  std::string body;
  if (requests.GetObject(0, request)) request.GetString("body", body);
  return body;
}

void CloudFixture::AnswerNext(const std::string& path, const std::string& body) {
  JsonObject fault;
  fault.SetString("kind", "json");
  fault.SetString("path", path);
  // The text is parsed first, so the fault carries a JSON value and not a quoted string.
  fault.Set("body", Json(body));
  cloud_->SetFault(fault);
}

}  // namespace LURNA::test
