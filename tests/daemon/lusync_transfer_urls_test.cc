// The file-transfer URL handlers that the service keeps but does not
// register: called directly, with the process-wide cloud client logged in
// to the fake cloud.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cloud/cloud_manager.h"
#include "cloud/cloud_settings.h"
#include "config/config_manager.h"
#include "daemon/lusync_service.h"
#include "daemon/service_request.h"
#include "daemon/service_response.h"
#include "foundation/unique_names.h"
#include "support/fake_cloud.h"
#include "support/temp_dir.h"

namespace LURNA {
namespace {

constexpr char kEmail[] = "urls@example.com";
constexpr char kPassword[] = "pw-urls";

using Handler = int (LuSyncService::*)(const ServiceRequest&, ServiceResponse&);

class TransferUrlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    appdata_env_ = std::make_unique<test::ScopedEnv>("APPDATA", appdata_.path());
    ConfigOptions options;
    options.application_name = "TransferUrlTest";
    options.config_file_name = "transfer_url_test.conf";
    options.defaults_text = R"({ "Settings": { } })";
    options.shared_memory_prefix = MakeUniqueId("LURNA_URL_TEST");
    ASSERT_TRUE(ConfigManager::Instance().Init(options));
    std::string error;
    cloud_ = test::FakeCloud::Start({std::string(kEmail) + ":" + kPassword}, &error);
    ASSERT_NE(cloud_, nullptr) << error;
    ConfigManager::Instance().SetValue(cloud_settings::kApiBaseUrl, cloud_->BaseUrl());
    CloudManager& client = CloudManager::GetInstance();
    client.SetAutoLogin(false);
    ASSERT_TRUE(client.Initialize());
  }

  void TearDown() override {
    CloudManager::GetInstance().Logout();
    CloudManager::GetInstance().Stop();
    cloud_.reset();
    ConfigManager::Instance().Shutdown();
  }

  // The handler's result and answer for a JSON body.
  std::string Call(Handler handler, const char* body, int* result = nullptr) {
    ServiceRequest request("lusync", "unregistered", Json(body), "POST");
    ServiceResponse response;
    const int rc = (service_.*handler)(request, response);
    if (result != nullptr) *result = rc;
    std::string text = response.body.ToJsonString();
    return text;
  }

  test::TempDir appdata_;
  std::unique_ptr<test::ScopedEnv> appdata_env_;
  std::unique_ptr<test::FakeCloud> cloud_;
  LuSyncService service_;
};

TEST_F(TransferUrlTest, UrlsCarryTheirParametersEncodedAndTheTokenLast) {
  struct Case {
    const char* name;
    Handler handler;
    const char* body;
    std::string url;  // after the API base URL; empty: -201 expected
  };
  const std::vector<Case> cases = {
      {"transfer url", &LuSyncService::GetTransferUrl, R"({"fileTransferId": 5})",
       "/file-transfer/get-transfer-url?fileTransferId=5"},
      {"transfer url without id", &LuSyncService::GetTransferUrl, R"({})", ""},
      {"transfer url with id 0", &LuSyncService::GetTransferUrl, R"({"fileTransferId": 0})", ""},
      {"s3 headers", &LuSyncService::GetS3Headers, R"({"fileTransferId": "6"})",
       "/file-transfer/get-s3-headers?fileTransferId=6"},
      {"s3 headers with headers", &LuSyncService::GetS3Headers,
       R"({"fileTransferId": 6, "headers": {"Content-Type": "video/mp4"}})",
       "/file-transfer/get-s3-headers?fileTransferId=6&headers=%7B%0A%20%20%22Content-Type%22%3A%20%22video%5C%2Fmp4%22%0A%7D%0A"},
      {"s3 headers without id", &LuSyncService::GetS3Headers, R"({"headers": {}})", ""},
      {"status update", &LuSyncService::UpdateTransferStatus, R"({"id": 9, "byte_loaded": 100, "status": "uploading"})",
       "/file-transfer/update-status?id=9&byte_loaded=100&status=uploading"},
      {"status update, nothing optional", &LuSyncService::UpdateTransferStatus,
       R"({"id": 9, "byte_loaded": 0, "status": ""})", "/file-transfer/update-status?id=9"},
      {"status update without id", &LuSyncService::UpdateTransferStatus, R"({"status": "complete"})", ""},
      {"transfers of a file", &LuSyncService::ListTransfersOfFile, R"({"fileTransferId": 3, "provider": "a b&c"})",
       "/file-transfer/list?fileTransferId=3&provider=a%20b%26c"},
      {"transfers of no file", &LuSyncService::ListTransfersOfFile, R"({})", "/file-transfer/list"},
  };

  for (const Case& c : cases) {
    EXPECT_EQ(Call(c.handler, c.body), R"({ "status": "error", "error": "Not login!" })") << c.name;
  }

  std::string error;
  ASSERT_EQ(CloudManager::GetInstance().Login(kEmail, kPassword, &error), 0) << error;
  const std::string token = CloudManager::GetInstance().GetToken();
  ASSERT_FALSE(token.empty());
  for (const Case& c : cases) {
    int result = 0;
    const std::string answer = Call(c.handler, c.body, &result);
    if (c.url.empty()) {
      EXPECT_EQ(result, -201) << c.name << ": " << answer;
      continue;
    }
    EXPECT_EQ(result, 0) << c.name;
    JsonObject data;
    std::string url;
    ASSERT_TRUE(JsonObject(Json(answer)).GetObject("data", data)) << c.name << ": " << answer;
    data.GetString("cloud_url", url);
    const char separator = c.url.find('?') == std::string::npos ? '?' : '&';
    EXPECT_EQ(url, cloud_->BaseUrl() + c.url + separator + "token=" + token) << c.name;
  }
}

TEST(LuSyncServiceTest, RegistersItsCommandsAndNotTheUrlHandlers) {
  LuSyncService service;
  ASSERT_TRUE(service.Initialize());
  std::vector<std::string> names;
  service.GetCommandList(names);
  EXPECT_EQ(names, (std::vector<std::string>{
                       "addmediafile", "addtransfer", "addwatchfolder", "checkforupdates", "createaccount",
                       "createprofile", "deauthorise", "getaccountinfo", "getrecentsynced", "getrecentsyncedfiles",
                       "getsettings", "getstatus", "getuploadingfiles", "getwatchfolderlist", "getwatchfolderstatus",
                       "listtransfers", "login", "logout", "removeupload", "removewatchfolder", "scanwatchfolder",
                       "setsettings", "shutdown"}));
}

}  // namespace
}  // namespace LURNA
