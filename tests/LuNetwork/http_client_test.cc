/*
 * Exercises HttpClient's requests that answer into memory, and its trace file, against a test
 * server owned by each test. A call returns 0 for an accepted answer, -101 for a GET that ends on
 * an error status or an unfollowed redirect, and -100 when the transfer breaks off. Answers are
 * appended to the caller's string. The trace tests point APPDATA at a temporary folder first and
 * then read back what the client wrote there.
 */
#include "LuNetwork/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "foundation/app_folders.h"
#include "foundation/logger.h"
#include "support/captured_log.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"

namespace LURNA {
namespace {

// The search goes on one character after each hit, so overlapping matches count: "aa" is found
// twice in "aaa". An empty needle gives size() + 1.
size_t CountOf(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

// Nothing listens there: connections are refused at once.
constexpr const char* kRefusedUrl = "http://127.0.0.1:1/api";

class HttpClientTest : public ::testing::Test {
 protected:
  // Declared before the client, so the client is destroyed while the server still exists.
  // GoogleTest builds a new fixture for each test, which is why request counts can be compared
  // with exact numbers.
  test::HttpTestServer server_;
  HttpClient client_;
};

TEST_F(HttpClientTest, GetAppendsTheAnswerToTheBody) {
  std::string body = "before:";
  EXPECT_EQ(client_.Get(server_.Url("/ok"), body), 0);
  EXPECT_EQ(body, "before:hello");

  const auto requests = server_.RequestsTo("/ok");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].Header("User-Agent").value_or(""),
            "Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.0; Trident/4.0; en-US)");
}

// The page is appended although the result is negative, so a caller must go by the result and not
// by whether the body has grown.
TEST_F(HttpClientTest, GetOfAnErrorStatusKeepsThePage) {
  test::CapturedLog log;
  std::string body = "x";
  EXPECT_EQ(client_.Get(server_.Url("/status/404"), body), -101);
  EXPECT_EQ(body, "xstatus 404 page");
  EXPECT_TRUE(log.Contains("Error returned: Invalid HTTP response code = 404")) << log.All();
}

TEST_F(HttpClientTest, RefusedConnectionFailsAndMasksCredentialsInTheLog) {
  test::CapturedLog log;
  std::string body;
  EXPECT_EQ(client_.Get(std::string(kRefusedUrl) + "?token=tok123&password=pw456&id=7", body), -100);
  EXPECT_EQ(client_.Post(kRefusedUrl, "a=1", body), -100);
  EXPECT_EQ(client_.Delete(kRefusedUrl, body), -100);
  const std::string all = log.All();
  // The harmless id=7 has to survive between the masked values. The two searches after this one
  // cover the whole log, so the raw values may not turn up in another line either.
  EXPECT_NE(all.find("URL: http://127.0.0.1:1/api?token=***&password=***&id=7, "), std::string::npos) << all;
  EXPECT_EQ(all.find("tok123"), std::string::npos);
  EXPECT_EQ(all.find("pw456"), std::string::npos);
}

// One redirect, three outcomes: GET ends with the target's page, while POST and DELETE return 0
// with the redirect's own body, "moved". The single request to /ok shows that neither of them went
// on to the target.
TEST_F(HttpClientTest, OnlyGetFollowsRedirects) {
  std::string get_body;
  EXPECT_EQ(client_.Get(server_.Url("/redirect"), get_body), 0);
  EXPECT_EQ(get_body, "hello");

  std::string post_body;
  EXPECT_EQ(client_.Post(server_.Url("/redirect"), "a=1", post_body), 0);
  EXPECT_EQ(post_body, "moved");
  std::string delete_body;
  EXPECT_EQ(client_.Delete(server_.Url("/redirect"), delete_body), 0);
  EXPECT_EQ(delete_body, "moved");
  EXPECT_EQ(server_.RequestsTo("/ok").size(), 1u);

  // With following switched off, GET stops at the redirect itself and treats its status like an
  // error: -101 instead of 0.
  client_.SetFollowLocation(false);
  std::string unfollowed;
  EXPECT_EQ(client_.Get(server_.Url("/redirect"), unfollowed), -101);
}

TEST_F(HttpClientTest, RedirectChainsAreCutAfterFive) {
  std::string body;
  EXPECT_EQ(client_.Get(server_.Url("/loop"), body), -100);
  // The first request and five followed redirects make six; the redirect in the sixth answer ends
  // the call.
  EXPECT_EQ(server_.RequestsTo("/loop").size(), 6u);
}

// POST gives 0 even for an error answer, where GET would give -101, so the caller has to read the
// body to learn that the request failed.
TEST_F(HttpClientTest, PostReturnsAnyAnswerWithItsBody) {
  std::string body;
  EXPECT_EQ(client_.Post(server_.Url("/json500"), "x=1", body), 0);
  EXPECT_EQ(body, R"({"status":"error","error":"boom"})");
}

TEST_F(HttpClientTest, PostSendsExactlyTheGivenBytes) {
  const struct {
    const char* name;
    const void* data;
    // A length of 7 sends the first seven of the ten bytes given. Null data, or a length of zero
    // or less, sends an empty body instead of failing.
    int64_t length;
    std::string sent;
  } cases[] = {
      {"bytes", "a=1&b=2XYZ", 7, "a=1&b=2"},
      {"null pointer", nullptr, 5, ""},
      {"zero length", "abc", 0, ""},
      {"negative length", "abc", -1, ""},
  };
  for (const auto& c : cases) {
    std::string body;
    EXPECT_EQ(client_.PostData(server_.Url("/echo"), c.data, c.length, body), 0) << c.name;
    EXPECT_EQ(body, "POST " + c.sent) << c.name;
  }
  std::string body;
  // The fields go out ordered by name, not in the order written here, and the space becomes %20.
  // The result, a=1&b=2%203, has the 11 characters that Content-Length is checked for below.
  EXPECT_EQ(client_.PostForm(server_.Url("/echo"), {{"b", "2 3"}, {"a", "1"}}, body), 0);
  EXPECT_EQ(body, "POST a=1&b=2%203");
  const auto requests = server_.RequestsTo("/echo");
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().Header("Content-Length").value_or(""), "11");
}

TEST_F(HttpClientTest, DeleteSendsTheMethod) {
  std::string body;
  EXPECT_EQ(client_.Delete(server_.Url("/echo"), body), 0);
  // The echo route answers with the method, a space and the request's body; nothing after the
  // space means that DELETE sent no body.
  EXPECT_EQ(body, "DELETE ");
}

TEST_F(HttpClientTest, StalledAnswerEndsAtTheTotalTimeout) {
  client_.SetTotalTimeout(300);
  const auto start = std::chrono::steady_clock::now();
  std::string body;
  EXPECT_EQ(client_.Get(server_.Url("/stall"), body), -100);
  EXPECT_EQ(client_.Post(server_.Url("/stall"), "", body), -100);
  // The bound covers both stalled calls together and is wide enough for a slow machine; it only
  // has to show that they end.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST_F(HttpClientTest, StalledAnswerEndsAtTheLowSpeedLimit) {
  // With the total timeout set to 0, it is the low speed limit that has to end the call.
  client_.SetTotalTimeout(0);
  client_.SetLowSpeedLimit(1, 1);
  const auto start = std::chrono::steady_clock::now();
  std::string body;
  EXPECT_EQ(client_.Get(server_.Url("/stall"), body), -100);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST_F(HttpClientTest, AnswersInMemoryStopAtTheCapWithOneErrorLine) {
  const struct {
    const char* name;
    // Lambdas without captures convert to plain function pointers, which lets one loop drive all
    // three methods.
    int (*call)(HttpClient&, const std::string&, std::string&);
  } cases[] = {
      {"GET", [](HttpClient& c, const std::string& url, std::string& body) { return c.Get(url, body); }},
      {"POST", [](HttpClient& c, const std::string& url, std::string& body) { return c.Post(url, "a=1", body); }},
      {"DELETE", [](HttpClient& c, const std::string& url, std::string& body) { return c.Delete(url, body); }},
  };
  for (const auto& c : cases) {
    test::CapturedLog log;
    std::string body = "kept:";
    EXPECT_EQ(c.call(client_, server_.Url("/endless?token=tok123"), body), -100) << c.name;
    // The five characters already in the body are allowed on top of the cap: 5 plus 16 << 20 =
    // 16777216 bytes of answer.
    EXPECT_LE(body.size(), 5u + (16u << 20)) << c.name;
    EXPECT_EQ(body.substr(0, 5), "kept:") << c.name;
    // Exactly one message: the general line for a failed transfer may not appear beside the one
    // about the cap.
    EXPECT_EQ(log.Messages().size(), 1u) << c.name << ": " << log.All();
    EXPECT_TRUE(log.Contains(std::string(c.name) + " " + server_.Url("/endless?token=***") +
                             ": the answer exceeds 16777216 bytes"))
        << c.name << ": " << log.All();
  }
  // An answer just under the cap arrives whole.
  server_.SetRoute("/big", [](const test::ReceivedRequest&) {
    return test::CannedAnswer{200, "text/plain", std::string((16u << 20) - 1, 'b'), {}};
  });
  std::string body;
  EXPECT_EQ(client_.Get(server_.Url("/big"), body), 0);
  EXPECT_EQ(body.size(), (16u << 20) - 1);
}

class HttpTraceTest : public HttpClientTest {
 protected:
  // Has to lead to the same file the client writes, so it must be called while env_ is in force.
  std::string TracePath() const {
    return MakeLogFileName(GetLogsFolder(Logger::Instance().Name(), ""), "http_data");
  }

  // Must stay above env_, whose initializer takes its path. Members are destroyed in reverse
  // order, so env_ goes before the folder does.
  test::TempDir app_data_;
  test::ScopedEnv env_{"APPDATA", app_data_.path()};
};

TEST_F(HttpTraceTest, WritesRequestsAnswersAndErrorsWithoutCredentials) {
  client_.SetTrace(true);
  std::string body;
  ASSERT_EQ(client_.Get(server_.Url("/ok?token=tok123&x=1"), body), 0);
  ASSERT_EQ(client_.Post(server_.Url("/echo"), "email=a%40b&password=pw456", body), 0);
  ASSERT_EQ(client_.Post(server_.Url("/echo?signature=sig789"), R"({ "password": "pw456", "n": 1 })", body), 0);
  ASSERT_EQ(client_.Get(server_.Url("/status/404"), body), -101);
  ASSERT_EQ(client_.Get(kRefusedUrl, body), -100);

  const std::string trace = test::ReadFile(TracePath());
  // The closing bracket character here opens the next entry, so this text is found only where
  // another entry follows the dashes.
  const std::string separator = "\n" + std::string(52, '-') + "\n\n[";
  EXPECT_NE(trace.find(separator), std::string::npos) << trace;
  EXPECT_NE(trace.find("][GET " + server_.Url("/ok?token=***&x=1") + "]\n["), std::string::npos) << trace;
  EXPECT_NE(trace.find("][RESPONSE] :\nhello\n\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("][POST " + server_.Url("/echo") + "]\n[POST_DATA] :\nemail=a%40b&password=***\n\n"),
            std::string::npos)
      << trace;
  // The echo route sends the posted form back, so the password also arrives in the answer and must
  // be masked there too.
  EXPECT_NE(trace.find("][RESPONSE] :\nPOST email=a%40b&password=***\n\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("[POST_DATA] :\n{ \"password\": \"***\", \"n\": 1 }\n\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("/echo?signature=***]"), std::string::npos) << trace;
  // A refused status is traced with its code; a connection that was never made has no status and
  // gets the plain ERROR mark checked next.
  EXPECT_NE(trace.find("][ERROR:404] "), std::string::npos) << trace;
  EXPECT_NE(trace.find("][ERROR] "), std::string::npos) << trace;
  for (const char* secret : {"tok123", "pw456", "sig789"}) {
    EXPECT_EQ(trace.find(secret), std::string::npos) << secret;
  }
}

TEST_F(HttpTraceTest, NamedSecretMemberOfAnAnswerIsMasked) {
  server_.SetRoute("/login", [](const test::ReceivedRequest&) {
    return test::CannedAnswer{200, "application/json", R"({"status":"success","data":"tok-xyz"})", {}};
  });
  client_.SetTrace(true);
  std::string body;
  ASSERT_EQ(client_.Post(server_.Url("/login"), "email=a&password=pw456", body), 0);
  EXPECT_EQ(body, R"({"status":"success","data":"tok-xyz"})");  // the caller still gets it
  // From here on the member is masked for GET and POST alike. Those two answers are the two masked
  // copies counted below; the login before this line leaves the one plain copy.
  client_.SetSecretAnswerMember("data");
  body.clear();
  ASSERT_EQ(client_.Get(server_.Url("/login"), body), 0);
  ASSERT_EQ(client_.Post(server_.Url("/login"), "email=a&password=pw456", body), 0);

  const std::string trace = test::ReadFile(TracePath());
  // Without the setting the member is plain data; with it, it is masked.
  EXPECT_EQ(CountOf(trace, R"("data":"tok-xyz")"), 1u) << trace;
  EXPECT_EQ(CountOf(trace, R"({"status":"success","data":"***"})"), 2u) << trace;
}

TEST_F(HttpTraceTest, NothingIsWrittenWhileTracingIsOff) {
  std::string body;
  ASSERT_EQ(client_.Get(server_.Url("/ok"), body), 0);
  ASSERT_EQ(client_.Post(server_.Url("/echo"), "a=1", body), 0);
  EXPECT_TRUE(test::ReadFile(TracePath()).empty());

  // A client takes over the default when it is constructed: this one still traces after the
  // default is switched back, while client_, built earlier, is unaffected. The default is shared
  // by the whole process, so it is reset at once to keep the clients of later tests untraced.
  HttpClient::SetDefaultTrace(true);
  HttpClient traced;
  HttpClient::SetDefaultTrace(false);
  ASSERT_EQ(traced.Get(server_.Url("/ok"), body), 0);
  EXPECT_NE(test::ReadFile(TracePath()).find("[RESPONSE]"), std::string::npos);
}

}  // namespace
}  // namespace LURNA
