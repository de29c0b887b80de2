// Services, requests and answers without the network.
#include "daemon/service_delegate.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "daemon/lu_service.h"
#include "daemon/lu_service_api.h"
#include "support/captured_log.h"

namespace LURNA {
namespace {

class CountingService : public ServiceDelegate {
 public:
  using ServiceDelegate::ServiceDelegate;

  void RegisterCommands() override {
    RegisterCommand("Count", MakeCommandCallback(this, &CountingService::Count));
    RegisterCommand("count", MakeCommandCallback(this, &CountingService::CountTwice));
    RegisterCommand("broken", MakeCommandCallback<CountingService>(nullptr, &CountingService::Count));
  }
  int Count(const ServiceRequest& /*request*/, ServiceResponse& response) {
    response.SetData(++count);
    return 0;
  }
  int CountTwice(const ServiceRequest& /*request*/, ServiceResponse& response) {
    count += 2;
    response.SetData(count);
    return 0;
  }

  int count = 0;
};

TEST(ServiceDelegateTest, CommandsAreLowerCasedAndTheLastRegistrationWins) {
  test::CapturedLog log;
  CountingService service;
  ASSERT_TRUE(service.Initialize());
  std::vector<std::string> names;
  service.GetCommandList(names);
  EXPECT_EQ(names, (std::vector<std::string>{"broken", "count"}));

  ServiceResponse response;
  EXPECT_EQ(service.HandleRequest(ServiceRequest("s", "COUNT", std::string(), "GET"), response), 0);
  EXPECT_EQ(response.body.ToJsonString(), R"({ "data": 2 })");
  EXPECT_EQ(service.HandleRequest(ServiceRequest("s", "nosuch", std::string(), "GET"), response), -203);
  EXPECT_EQ(service.HandleRequest(ServiceRequest("s", "broken", std::string(), "GET"), response), -1);
  EXPECT_TRUE(log.Contains("[FATAL] invalid object or function!"));
}

TEST(ServiceDelegateTest, InProcessCallsReachTheOwnersServices) {
  test::CapturedLog log;
  LuService owner;
  CountingService target;
  ASSERT_TRUE(target.Initialize());
  owner.AddService("target", &target);
  CountingService caller(&owner);
  CountingService orphan;

  ServiceResponse response;
  EXPECT_EQ(caller.CallService(ServiceRequest("Target", "count", std::string(), "GET"), response), 0);
  EXPECT_EQ(target.count, 2);
  EXPECT_EQ(caller.CallService(ServiceRequest("nobody", "count", std::string(), "GET"), response), -200);
  EXPECT_TRUE(log.Contains("[LuServiceNativeApi] Service not found"));
  EXPECT_EQ(orphan.CallService(ServiceRequest("target", "count", std::string(), "GET"), response), -1);
  EXPECT_EQ(LuServiceNativeApi(nullptr).Call(ServiceRequest(), response), -999);
}

TEST(ServiceResponseTest, EnvelopeKeepsTheOrderOfSetting) {
  ServiceResponse response;
  EXPECT_EQ(response.http_status, 200);
  EXPECT_STREQ(response.ContentType(), "text/javascript");
  response.SetStatus("success");
  response.SetData(JsonArray(std::vector<std::string>{"a"}));
  EXPECT_EQ(response.body.ToJsonString(), R"({ "status": "success", "data": [ "a" ] })");
  response.SetError("Nope!");
  EXPECT_EQ(response.body.ToJsonString(), R"({ "data": [ "a" ], "status": "error", "error": "Nope!" })");

  for (const auto& [format, type] : {std::pair{0, "text/plain"}, {4, "text/javascript"}, {1, "text/html"}}) {
    response.format = format;
    EXPECT_STREQ(response.ContentType(), type) << format;
  }

  // The copy made from content does not follow later changes of it.
  JsonObject content;
  content.SetInt("a", 1);
  ServiceResponse copied(content, 201);
  content.SetInt("a", 2);
  EXPECT_EQ(copied.body.ToJsonString(), R"({ "a": 1 })");
  EXPECT_EQ(copied.http_status, 201);
}

TEST(ServiceResponseTest, ParseJsonResponseTakesOnlyObjects) {
  test::CapturedLog log;
  ServiceResponse response;
  EXPECT_EQ(ParseJsonResponse(R"({"status": "success", "data": 1})", &response), 0);
  EXPECT_EQ(response.body.ToJsonString(), R"({ "status": "success", "data": 1 })");
  EXPECT_EQ(ParseJsonResponse(R"([1, {"token": "t0p"}])", &response), -201);
  EXPECT_EQ(response.body.ToJsonString(), R"({ "data": 1, "status": "error", "error": "Invalid data received!" })");
  EXPECT_TRUE(log.Contains("[ServiceDelegate] Invalid data received! ")) << log.All();
  EXPECT_FALSE(log.Contains("t0p")) << log.All();

  ResponseCallback empty;
  EXPECT_EQ(empty("{}"), -1);
  ResponseCallback parse(&ParseJsonResponse, &response);
  EXPECT_EQ(parse(R"({"x": true})"), 0);
  EXPECT_EQ(response.body.ToJsonString(), R"({ "x": true })");
}

TEST(ServiceRequestTest, DumpHidesSecretsFormDataCarriesThem) {
  ServiceRequest request("lusync", "login", std::string("password=p%20w&email=a%40b"), "GET");
  request.uri = "/lurna/lusync/login";
  EXPECT_EQ(request.ToFormData(), "email=a%40b&password=p%20w");
  std::ostringstream dump;
  request.Dump(dump);
  EXPECT_EQ(dump.str(), "\n\tService: lusync\n\tCommand: login\n\tData: { \"email\": \"a@b\", \"password\": \"***\" }"
                        "\n\nURI: /lurna/lusync/login\n\nMethod: GET\n");
  EXPECT_FALSE(request.IsLocal());
  request.remote_address = "127.0.0.1";
  EXPECT_TRUE(request.IsLocal());
  EXPECT_EQ(ServiceRequest().method, "GET");
}

}  // namespace
}  // namespace LURNA
