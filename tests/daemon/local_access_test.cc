#include "daemon/local_access.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/http_connection.h"

namespace LURNA {
namespace {

TEST(LocalAccessTest, HostMustNameThisMachine) {
  const struct {
    std::string host;
    bool loopback;
  } cases[] = {
      {"localhost", true},        {"LOCALHOST:47688", true},  {"localhost:", true},
      {"127.0.0.1", true},        {"127.9.8.7:80", true},     {"[::1]", true},
      {"[::1]:47688", true},      {"[::ffff:127.0.0.1]", true}, {"::1", false},
      {"localhost.", false},      {"localhost:x", false},     {"localhost:80:81", false},
      {"127.0.0.1.nip.io", false}, {"evil.localhost", false}, {"192.0.2.1", false},
      {"[::1", false},            {"", false},                {"0.0.0.0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(LocalAccessPolicy::IsLoopbackHost(c.host), c.loopback) << "'" << c.host << "'";
}

TEST(LocalAccessTest, OnlyLoopbackAndTheWebSiteMayCall) {
  const LocalAccessPolicy policy("https://Web.Example/app/");
  const struct {
    const char* name;
    std::string peer;
    std::vector<std::pair<std::string, std::string>> headers;
    bool allowed;
  } cases[] = {
      {"plain local call", "127.0.0.1", {{"host", "localhost:47688"}}, true},
      {"IPv6 peer", "::1", {{"Host", "[::1]:47688"}}, true},
      {"mapped peer", "::ffff:127.0.0.1", {{"Host", "localhost"}}, true},
      {"remote peer", "192.0.2.7", {{"Host", "localhost"}}, false},
      {"no Host", "127.0.0.1", {}, false},
      {"foreign Host", "127.0.0.1", {{"Host", "web.example"}}, false},
      {"web site, default port", "127.0.0.1", {{"Host", "localhost"}, {"Origin", "https://web.example"}}, true},
      {"web site, explicit port", "127.0.0.1", {{"Host", "localhost"}, {"Origin", "https://web.example:443"}}, true},
      {"web site over http", "127.0.0.1", {{"Host", "localhost"}, {"Origin", "http://web.example"}}, false},
      {"web site, other port", "127.0.0.1", {{"Host", "localhost"}, {"Origin", "https://web.example:8443"}}, false},
      {"look-alike", "127.0.0.1", {{"Host", "localhost"}, {"Origin", "https://web.example.evil"}}, false},
      {"user info trick", "127.0.0.1", {{"Host", "localhost"}, {"Referer", "http://127.0.0.1@evil.example/"}}, false},
      {"loopback referer", "127.0.0.1", {{"Host", "localhost"}, {"Referer", "http://127.0.0.1:8080/x"}}, true},
      {"file page", "127.0.0.1", {{"Host", "localhost"}, {"Origin", "file://"}}, false},
      {"good Origin, bad Referer", "127.0.0.1",
       {{"Host", "localhost"}, {"Origin", "https://web.example"}, {"Referer", "https://evil.example/"}}, false},
      {"cross-site without origin", "127.0.0.1", {{"Host", "localhost"}, {"Sec-Fetch-Site", "Cross-Site"}}, false},
      {"cross-site from the web site", "127.0.0.1",
       {{"Host", "localhost"}, {"Sec-Fetch-Site", "cross-site"}, {"Referer", "https://web.example/page"}}, true},
      {"same-site fetch", "127.0.0.1", {{"Host", "localhost"}, {"Sec-Fetch-Site", "same-site"}}, true},
      {"typed into the address bar", "127.0.0.1", {{"Host", "localhost"}, {"Sec-Fetch-Site", "none"}}, true},
  };
  for (const auto& c : cases) {
    HttpRequestInfo request;
    request.remote_address = c.peer;
    request.headers = c.headers;
    const std::string refusal = policy.CheckRequest(request);
    EXPECT_EQ(refusal.empty(), c.allowed) << c.name << ": " << refusal;
  }
}

TEST(LocalAccessTest, AnUnusableWebBaseUrlAdmitsOnlyLoopbackPages) {
  const LocalAccessPolicy policy("not a url");
  HttpRequestInfo request;
  request.remote_address = "127.0.0.1";
  request.headers = {{"Host", "localhost"}, {"Origin", "http://localhost:1234"}};
  EXPECT_EQ(policy.CheckRequest(request), "");
  request.headers = {{"Host", "localhost"}, {"Origin", "https://not a url"}};
  EXPECT_NE(policy.CheckRequest(request), "");
}

TEST(LocalAccessTest, JsonpCallbackMustBeADottedIdentifier) {
  const struct {
    std::string name;
    bool valid;
  } cases[] = {
      {"cb", true},        {"_", true},           {"$", true},           {"jQuery1_2.a$.b9", true},
      {"A.B.C", true},     {"", false},           {"?", false},          {"1cb", false},
      {"a..b", false},     {".a", false},         {"a.", false},         {"a-b", false},
      {"a b", false},      {"alert(1)", false},   {"a.1b", false},       {"\xC3\xA9", false},
      {"cb;x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidJsonpCallback(c.name), c.valid) << "'" << c.name << "'";
}

}  // namespace
}  // namespace LURNA
