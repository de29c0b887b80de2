/*
 * Checks which HTTP requests the local service accepts, judged by the peer address and the Host,
 * Origin, Referer and Sec-Fetch-Site headers. A policy is built from the web site's base URL and
 * the service's own port. CheckRequest returns an empty string for an accepted request and a
 * refusal text otherwise, so the tables compare emptiness with a flag. Peer and Host must both be
 * loopback, and an Origin or Referer that is sent must belong to the web site or to the service
 * itself. The last table covers the names allowed for JSONP callbacks.
 */
#include "daemon/local_access.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "daemon/http_connection.h"

namespace LURNA {
namespace {

// The accepted origins in the tables spell this port out, so both have to change together.
constexpr int kPort = 47688;

// Adds no Host, so a caller has to pass one unless its absence is the point. The default peer is
// loopback, which leaves the headers alone to decide.
HttpRequestInfo RequestWith(std::vector<std::pair<std::string, std::string>> headers,
                            const std::string& peer = "127.0.0.1") {
  HttpRequestInfo request;
  request.remote_address = peer;
  request.headers = std::move(headers);
  return request;
}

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
  const LocalAccessPolicy policy("https://Web.Example/app/", kPort);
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
      {"the service's own referer", "127.0.0.1", {{"Host", "localhost"}, {"Referer", "http://127.0.0.1:47688/x"}}, true},
      {"file page", "127.0.0.1", {{"Host", "localhost"}, {"Origin", "file://"}}, false},
      {"good Origin, bad Referer", "127.0.0.1",
       {{"Host", "localhost"}, {"Origin", "https://web.example"}, {"Referer", "https://evil.example/"}}, false},
  };
  for (const auto& c : cases) {
    const std::string refusal = policy.CheckRequest(RequestWith(c.headers, c.peer));
    EXPECT_EQ(refusal.empty(), c.allowed) << c.name << ": " << refusal;
  }
}

// Chromium sends neither Origin nor Referer for an image, a no-cors fetch,
// a frame or a link of a page that hides its referrer, but it does send
// Sec-Fetch-Site.
TEST(LocalAccessTest, ABrowserRequestFromAnotherOriginMustShowAnAcceptedOne) {
  const LocalAccessPolicy policy("https://web.example", kPort);
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    bool allowed;
  } cases[] = {
      {"a program: no browser header", {}, true},
      {"typed into the address bar", {{"Sec-Fetch-Site", "none"}}, true},
      {"typed, other case", {{"Sec-Fetch-Site", "NONE"}}, true},
      {"the service's own origin", {{"Sec-Fetch-Site", "same-origin"}}, true},
      {"hidden referrer, same site", {{"Sec-Fetch-Site", "same-site"}}, false},
      {"hidden referrer, same site, other case", {{"Sec-Fetch-Site", "Same-Site"}}, false},
      {"hidden referrer, cross site", {{"Sec-Fetch-Site", "cross-site"}}, false},
      {"an unknown value", {{"Sec-Fetch-Site", "sideways"}}, false},
      {"an empty value", {{"Sec-Fetch-Site", ""}}, false},
      {"same site with the service's Origin", {{"Sec-Fetch-Site", "same-site"}, {"Origin", "http://127.0.0.1:47688"}},
       true},
      {"cross site with the web site's Referer",
       {{"Sec-Fetch-Site", "cross-site"}, {"Referer", "https://web.example/page"}}, true},
      {"same site with a foreign Referer",
       {{"Sec-Fetch-Site", "same-site"}, {"Referer", "http://127.0.0.1:8000/page"}}, false},
  };
  for (const auto& c : cases) {
    auto headers = c.headers;
    // Each row gets a good Host, since a missing one is refused by itself and would hide what the
    // row tests.
    headers.emplace_back("Host", "127.0.0.1:47688");
    const std::string refusal = policy.CheckRequest(RequestWith(headers));
    EXPECT_EQ(refusal.empty(), c.allowed) << c.name << ": " << refusal;
  }
}

TEST(LocalAccessTest, AnUnusableWebBaseUrlAdmitsOnlyTheServicesOwnOrigins) {
  const LocalAccessPolicy policy("not a url", kPort);
  EXPECT_EQ(policy.CheckRequest(RequestWith({{"Host", "localhost"}, {"Origin", "http://localhost:47688"}})), "");
  // The Origin repeats the text of the unusable URL, which must not be matched as a plain string.
  EXPECT_NE(policy.CheckRequest(RequestWith({{"Host", "localhost"}, {"Origin", "https://not a url"}})), "");
}

// Any local user may serve pages on a loopback port, the owner's browser
// opens them on a link from anywhere, and who listens there may change
// between the page and its request: only the service's own port counts,
// whoever listens anywhere else.
TEST(LocalAccessTest, OnlyTheServicesOwnLoopbackOriginsAreAccepted) {
  const LocalAccessPolicy policy("https://web.example", kPort);
  const struct {
    const char* name;
    std::string origin;
    bool accepted;
  } cases[] = {
      {"127.0.0.1 of the port", "http://127.0.0.1:47688", true},
      {"localhost of the port", "http://localhost:47688", true},
      {"localhost of the port, upper case", "http://LOCALHOST:47688", true},
      {"[::1] of the port", "http://[::1]:47688", true},
      {"127.0.0.1 of another port", "http://127.0.0.1:47689", false},
      {"localhost of another port", "http://localhost:3000", false},
      {"[::1] of another port", "http://[::1]:8000", false},
      {"localhost without a port", "http://localhost", false},
      {"https on the port", "https://127.0.0.1:47688", false},
      {"another 127 address", "http://127.0.0.2:47688", false},
      {"mapped address", "http://[::ffff:127.0.0.1]:47688", false},
      {"wildcard address", "http://0.0.0.0:47688", false},
      {"a name below localhost", "http://app.localhost:47688", false},
      {"port out of range", "http://127.0.0.1:99999", false},
      {"the web site", "https://web.example", true},
  };
  for (const auto& c : cases) {
    for (const char* header : {"Origin", "Referer"}) {
      // A Referer carries a path, which must not affect the result; an Origin has none.
      const std::string value = std::string(header) == "Origin" ? c.origin : c.origin + "/page.html";
      const HttpRequestInfo request = RequestWith({{"Host", "127.0.0.1:47688"}, {header, value}});
      const std::string refusal = policy.CheckRequest(request);
      EXPECT_EQ(refusal.empty(), c.accepted) << c.name << ", " << header << ": " << refusal;
      EXPECT_EQ(policy.ShowsAcceptedOrigin(request), c.accepted) << c.name << ", " << header;
      // Only the Origin header yields a value here, while ShowsAcceptedOrigin is also satisfied by
      // a Referer.
      EXPECT_EQ(policy.AcceptedOrigin(request).has_value(), c.accepted && std::string(header) == "Origin")
          << c.name << ", " << header;
    }
  }
  // A stopped service (port 0) has no origin of its own.
  const LocalAccessPolicy stopped("https://web.example", 0);
  // Port 0 would equal the policy's own port if the numbers were simply compared, so it has to be
  // ruled out.
  EXPECT_NE(stopped.CheckRequest(RequestWith({{"Host", "localhost"}, {"Origin", "http://localhost:0"}})), "");
  EXPECT_NE(stopped.CheckRequest(RequestWith({{"Host", "localhost"}, {"Origin", "http://localhost"}})), "");
}

// The callback name becomes part of the script that is sent back, so nothing but names joined by
// dots may pass. Each part starts with an ASCII letter, "_" or "$", and digits may only follow:
// "jQuery1_2.a$.b9" has three good parts, "a.1b" fails on its second, and "a..b" has an empty one.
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
