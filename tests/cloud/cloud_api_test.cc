/*
 * Checks how the cloud client forms requests and judges answers. URLs and form bodies are compared
 * as exact strings, then literal answers go through HttpParseResponse once for each output type,
 * and finally real HTTP requests go to a FakeCloud that is told by a fault how to misbehave. The
 * codes run in order of the checks: -2 for a failed request, -3 for a body that is not a JSON
 * object, -4 for a status other than "success", -5 for data that is absent or of the wrong type.
 */
#include "cloud/cloud_api.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "cloud/cloud_manager.h"
#include "support/captured_log.h"
#include "support/fake_cloud.h"

namespace LURNA {
namespace {

// The clients made here are given no base URL, so this has to equal the one they start with.
constexpr const char* kBase = "https://api.lurna.example/api";

JsonObject Params(const std::string& text) { return JsonObject(Json(text)); }

// ---- paths, URLs and bodies ----

TEST(CloudApiPathTest, TableAndUnknownIds) {
  const auto client = CloudManager::CreateForTest();
  const struct {
    int id;
    const char* path;
  } cases[] = {{0, "/media-library/add"},   {3, "/BrowseCatalog"},     {16, "/unavailable"},
               {20, "/getToken"},           {29, "/media-library/save"}, {33, "/device/heartbeat"},
               {37, "/file-transfer/update-status"}, {38, "/unavailable"}, {39, "/unavailable"},
               {99, "/unavailable"},        {-1, "/unavailable"}};
  // An id without a path of its own is no error: 38, 99 and -1 all yield the URL ending in
  // "/unavailable", so a caller cannot detect a bad id by an empty result.
  for (const auto& c : cases) EXPECT_EQ(client->GetApiUrl(c.id), std::string(kBase) + c.path) << c.id;
  EXPECT_EQ(client->GetApiUrlWithToken(11, ""), std::string(kBase) + "/account/get-account");
  // The token is appended unescaped, so "t/+" appears as it is. With an empty token the whole
  // query is left out.
  EXPECT_EQ(client->GetApiUrlWithToken(11, "t/+"), std::string(kBase) + "/account/get-account?token=t/+");
}

struct QueryCase {
  // Becomes part of the test's name, so it must be unique in the suite and hold only letters,
  // digits and underscores.
  const char* name;
  const char* token;
  const char* params;  // JSON object, members in the order they are set
  const char* expected;  // after the URL of /file-transfer/list
  // Names the case in test listings.
  friend void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.name; }
};

class QueryUrlTest : public ::testing::TestWithParam<QueryCase> {};

TEST_P(QueryUrlTest, Builds) {
  const QueryCase& c = GetParam();
  const auto client = CloudManager::CreateForTest();
  // Id 24 stands for /file-transfer/list; the rows vary only what follows that path.
  EXPECT_EQ(client->BuildApiQueryUrl(24, c.token, Params(c.params)),
            std::string(kBase) + "/file-transfer/list" + c.expected);
}

// Keys sort by byte value, so "B" (0x42) comes before "_deleted" (0x5F) and "b" (0x62), while the
// token stays in front. Empty strings and null are skipped, but false and 0 are real values and
// are written.
INSTANTIATE_TEST_SUITE_P(
    Cases, QueryUrlTest,
    ::testing::Values(
        QueryCase{"KeysInByteOrderTokenRaw", "t&1", R"({"b": 2, "a": "x y"})", "?token=t&1&a=x%20y&b=2"},
        QueryCase{"EmptyTokenEmptyValueSkipped", "", R"({"a": "", "b": 1})", "?b=1"},
        QueryCase{"EmptyTokenNoParameters", "", "{}", ""},
        QueryCase{"TokenOnly", "t", "{}", "?token=t"},
        QueryCase{"UpperCaseKeysFirst", "t", R"({"b": 1, "B": 2, "_deleted": true})", "?token=t&B=2&_deleted=true&b=1"},
        QueryCase{"BooleansNumbersAndNull", "", R"({"t": true, "f": false, "z": 0, "n": null, "d": 1.5})",
                  "?d=1.500000&f=false&t=true&z=0"},
        QueryCase{"ObjectsAsJsonText", "", R"({"headers": {}})", "?headers=%7B%20%7D"},
        QueryCase{"ValuesEncodedKeysNot", "", R"({"a b": "é&=/"})", "?a b=%C3%A9%26%3D%2F"}),
    [](const ::testing::TestParamInfo<QueryCase>& info) { return std::string(info.param.name); });

// The empty x and z disappear together with their separators, leaving "y=2" rather than "&y=2&".
TEST(FormDataTest, PairsWithoutStraySeparators) {
  EXPECT_EQ(CloudManager::BuildFormData(Params(R"({"x": "", "y": 2, "z": ""})")), "y=2");
  EXPECT_EQ(CloudManager::BuildFormData(Params(R"({"password": "p w", "email": "a@b.c"})")),
            "email=a%40b.c&password=p%20w");
  EXPECT_EQ(CloudManager::BuildFormData(Params("{}")), "");
}

// Unlike the query URL, a POST body names the token even when it is empty: "token=&a=1". If every
// parameter is dropped, no '&' follows the token.
TEST(FormDataTest, PostBodyPutsTheTokenFirst) {
  EXPECT_EQ(CloudManager::BuildPostBody("t", Params("{}")), "token=t");
  EXPECT_EQ(CloudManager::BuildPostBody("t", Params(R"({"x": ""})")), "token=t");
  EXPECT_EQ(CloudManager::BuildPostBody("t", Params(R"({"b": 1, "a": true})")), "token=t&a=true&b=1");
  EXPECT_EQ(CloudManager::BuildPostBody("", Params(R"({"a": 1})")), "token=&a=1");
}

// ---- the envelope ----

struct EnvelopeCase {
  const char* name;
  const char* body;
  // The member to hand out; an empty key asks for the whole answer.
  const char* key;
  // The three codes differ only once the status has passed, because then the type of the output
  // decides whether the data fits.
  int object_rc;  // JsonObject out
  int json_rc;    // Json out
  int array_rc;   // JsonArray out
  // Names the case in test listings.
  friend void PrintTo(const EnvelopeCase& c, std::ostream* os) { *os << c.name; }
};

class EnvelopeTest : public ::testing::TestWithParam<EnvelopeCase> {};

// The same body is parsed three times, and the type of the last argument selects the overload.
TEST_P(EnvelopeTest, Judges) {
  const EnvelopeCase& c = GetParam();
  JsonObject object;
  Json json;
  JsonArray array;
  EXPECT_EQ(HttpParseResponse(c.body, c.key, object), c.object_rc);
  EXPECT_EQ(HttpParseResponse(c.body, c.key, json), c.json_rc);
  EXPECT_EQ(HttpParseResponse(c.body, c.key, array), c.array_rc);
}

// The status is judged before the data: RefusedStatus has no data either, yet gives -4 and not -5.
// The comparison is exact, so "Success" is refused. With an empty key the answer itself is an
// object, which is why only the array output fails in WholeAnswer.
INSTANTIATE_TEST_SUITE_P(
    Cases, EnvelopeTest,
    ::testing::Values(EnvelopeCase{"NotJson", "<html>oops</html>", "data", -3, -3, -3},
                      EnvelopeCase{"Empty", "", "data", -3, -3, -3},
                      EnvelopeCase{"Array", R"([{"status": "success", "data": {}}])", "data", -3, -3, -3},
                      EnvelopeCase{"RefusedStatus", R"({"status": "error_x"})", "data", -4, -4, -4},
                      EnvelopeCase{"StatusOfOtherCase", R"({"status": "Success", "data": {}})", "data", -4, -4, -4},
                      EnvelopeCase{"StatusNotText", R"({"status": true, "data": {}})", "data", -4, -4, -4},
                      EnvelopeCase{"NoStatus", R"({"data": {}})", "data", -4, -4, -4},
                      EnvelopeCase{"NoData", R"({"status": "success"})", "data", -5, -5, -5},
                      EnvelopeCase{"NullData", R"({"status": "success", "data": null})", "data", -5, -5, -5},
                      EnvelopeCase{"ObjectData", R"({"status": "success", "data": {"a": 1}})", "data", 0, 0, -5},
                      EnvelopeCase{"ArrayData", R"({"status": "success", "data": [1]})", "data", -5, 0, 0},
                      EnvelopeCase{"NumberData", R"({"status": "success", "data": 7})", "data", -5, 0, -5},
                      EnvelopeCase{"WholeAnswer", R"({"status": "success", "total": 3})", "", 0, 0, -5}),
    [](const ::testing::TestParamInfo<EnvelopeCase>& info) { return std::string(info.param.name); });

TEST(EnvelopeOutTest, RefusalHandsOverTheWholeAnswer) {
  JsonObject out;
  // Although "data" was asked for, a refusal fills the output with the complete answer, so the
  // caller can still read the status and the error message.
  EXPECT_EQ(HttpParseResponse(R"({"status": "error_invalid_login", "errorMessage": "no"})", "data", out), -4);
  EXPECT_EQ(out.ToJsonString(), R"({ "status": "error_invalid_login", "errorMessage": "no" })");
  Json json;
  EXPECT_EQ(HttpParseResponse(R"({"status": "success", "data": "abc"})", "data", json), 0);
  EXPECT_EQ(json.AsString(), "abc");
  // Here out still holds the refusal from above; a successful parse replaces it and does not
  // merge.
  EXPECT_EQ(HttpParseResponse(R"({"status": "success", "data": {"a": 1}})", "", out), 0);
  EXPECT_EQ(out.ToJsonString(), R"({ "status": "success", "data": { "a": 1 } })");
}

TEST(EnvelopeOutTest, InvalidDataIsLoggedWhole) {
  // Has to exist before the call, or the log line would be missed.
  test::CapturedLog log;
  JsonObject out;
  EXPECT_EQ(HttpParseResponse("[1, 2]", "", out), -3);
  EXPECT_TRUE(log.Contains("[HttpParseResponse] invalid data: [1, 2]")) << log.All();
}

// ---- the envelope against a real peer and its bad answers ----

class EnvelopePeerTest : public ::testing::Test {
 protected:
  // One server serves the whole suite. A failed ASSERT leaves only this function, so SetUp checks
  // the pointer again before using it.
  static void SetUpTestSuite() {
    std::string error;
    cloud_ = test::FakeCloud::Start({}, &error);
    ASSERT_NE(cloud_, nullptr) << error;
  }
  static void TearDownTestSuite() { cloud_.reset(); }
  void SetUp() override {
    ASSERT_NE(cloud_, nullptr);
    // A fault left over from an earlier test would otherwise change the answers of this one.
    cloud_->ClearFaults();
  }

  // Calls that need no token, so only the fault decides the outcome.
  static std::string Url() { return cloud_->WebUrl() + "/patterns/tv.patterns"; }
  static std::string PostUrl() { return cloud_->BaseUrl() + "/createAccount"; }

  static std::unique_ptr<test::FakeCloud> cloud_;
};

std::unique_ptr<test::FakeCloud> EnvelopePeerTest::cloud_;

// Each fault is expected to spoil one request only: the loop ends with "no_data", and the next GET
// must succeed without any clearing.
TEST_F(EnvelopePeerTest, GetOutcomes) {
  const struct {
    const char* kind;
    int rc;
  } cases[] = {{"http500", -2}, {"non_json", -3}, {"array", -3}, {"status", -4}, {"no_data", -5}};
  for (const auto& c : cases) {
    cloud_->SetFault(c.kind, "/patterns/tv.patterns");
    JsonObject out;
    EXPECT_EQ(HttpGetAndParse(Url(), out, "data"), c.rc) << c.kind;
  }
  JsonObject out;
  EXPECT_EQ(HttpGetAndParse(Url(), out, "data"), 0);
  EXPECT_EQ(out.ToJsonString(), "{ }");
  // Nothing is expected to listen on port 1, so the connection fails; for a GET that gives the
  // same -2 as an HTTP 500.
  EXPECT_EQ(HttpGetAndParse("http://127.0.0.1:1/api/x", out, "data"), -2);
}

// An HTTP 500 gives -3 here but -2 for a GET, because a POST ignores the HTTP status and fails on
// the body. Only a request that gets no answer gives -2.
TEST_F(EnvelopePeerTest, PostJudgesTheBodyOnly) {
  const struct {
    const char* kind;
    int rc;
  } cases[] = {{"http500", -3}, {"non_json", -3}, {"array", -3}, {"status", -4}, {"no_data", -5}};
  for (const auto& c : cases) {
    cloud_->SetFault(c.kind, "/api/createAccount");
    Json out;
    EXPECT_EQ(HttpPostAndParse(PostUrl(), "email=a%40b.cd&password=p", out, "data"), c.rc) << c.kind;
  }
  // A new account each run, so that repeated runs also succeed.
  static int accounts = 0;
  Json out;
  const std::string body = "email=new" + std::to_string(++accounts) + "%40b.cd&password=p";
  EXPECT_EQ(HttpPostAndParse(PostUrl(), body, out, "data"), 0);
  // The data is a bare number, which needs a Json output; a JsonObject would give -5.
  EXPECT_TRUE(out.IsInt());
  EXPECT_EQ(HttpPostAndParse("http://127.0.0.1:1/api/x", "", out, "data"), -2);
}

// "Success" differs from the accepted word only in case, so the call is refused, yet AnswerStatus
// must return the service's spelling unchanged.
TEST_F(EnvelopePeerTest, RefusalCarriesTheServiceStatusText) {
  JsonObject fault;
  fault.SetString("kind", "status");
  fault.SetString("path", "/api/createAccount");
  fault.SetString("status_text", "Success");
  cloud_->SetFault(fault);
  JsonObject out;
  EXPECT_EQ(HttpPostAndParse(PostUrl(), "email=a%40b.cd&password=p", out, ""), -4);
  EXPECT_EQ(AnswerStatus(out), "Success");
}

}  // namespace
}  // namespace LURNA
