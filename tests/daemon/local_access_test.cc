#include "daemon/local_access.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "daemon/http_connection.h"
#include "platform/socket_owner.h"
#include "support/loopback_pair.h"
#include "support/other_user.h"

namespace LURNA {
namespace {

// A socket of this process listening on a loopback address (IPv6 only for
// an IPv6 address); port 0 picks a free one.
class OwnListener {
 public:
  OwnListener(const std::string& address, int port) {
    sockaddr_storage storage{};
    socklen_t length = test::SocketAddressOf(address, port, storage);
    if (length == 0) return;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    fd_ = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    if (storage.ss_family == AF_INET6) ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
      return;
    }
    port_ = ntohs(storage.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
  }
  ~OwnListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  OwnListener(const OwnListener&) = delete;
  OwnListener& operator=(const OwnListener&) = delete;
  [[nodiscard]] int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

bool HasIpv6Loopback() { return OwnListener("::1", 0).port() != 0; }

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
  const LocalAccessPolicy policy("https://Web.Example/app/", platform::EffectiveUserId());
  const OwnListener own("127.0.0.1", 0);
  ASSERT_NE(own.port(), 0);
  const std::string own_page = "http://127.0.0.1:" + std::to_string(own.port()) + "/x";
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
      {"loopback referer", "127.0.0.1", {{"Host", "localhost"}, {"Referer", own_page}}, true},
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
  const LocalAccessPolicy policy("not a url", platform::EffectiveUserId());
  const OwnListener own("127.0.0.1", 0);
  ASSERT_NE(own.port(), 0);
  HttpRequestInfo request;
  request.remote_address = "127.0.0.1";
  request.headers = {{"Host", "localhost"}, {"Origin", "http://localhost:" + std::to_string(own.port())}};
  EXPECT_EQ(policy.CheckRequest(request), "");
  request.headers = {{"Host", "localhost"}, {"Origin", "https://not a url"}};
  EXPECT_NE(policy.CheckRequest(request), "");
}

// Any local user may serve pages on a loopback port that nobody holds, and
// the owner's browser opens them on a link or a redirect from anywhere.
TEST(LocalAccessTest, ALoopbackOriginIsAcceptedOnlyWhenEveryListenerOnItIsTheOwnUsers) {
  if (!test::CanActAsOtherUser()) GTEST_SKIP() << "only root can act as another user";
  const LocalAccessPolicy policy("https://web.example", platform::EffectiveUserId());
  const OwnListener own("127.0.0.1", 0);
  const test::OtherUsersListener other("127.0.0.1", 0);
  ASSERT_NE(own.port(), 0);
  ASSERT_NE(other.port(), 0);
  const std::string own_port = std::to_string(own.port());
  const std::string other_port = std::to_string(other.port());
  // The own user on 127.0.0.1 and the other one on ::1 of one port.
  const bool ipv6 = HasIpv6Loopback();
  const OwnListener shared_v4("127.0.0.1", 0);
  ASSERT_NE(shared_v4.port(), 0);
  const std::string shared_port = std::to_string(shared_v4.port());
  std::optional<test::OtherUsersListener> shared_v6;
  if (ipv6) {
    shared_v6.emplace("::1", shared_v4.port());
    ASSERT_EQ(shared_v6->port(), shared_v4.port());
  }
  int free_port = 0;
  {
    const OwnListener closed("127.0.0.1", 0);
    free_port = closed.port();
  }
  ASSERT_NE(free_port, 0);

  const struct {
    const char* name;
    std::string origin;
    bool accepted;
    bool needs_ipv6;
  } cases[] = {
      {"own listener", "http://127.0.0.1:" + own_port, true, false},
      {"own listener, by name", "http://localhost:" + own_port, true, false},
      {"own listener, mapped address", "http://[::ffff:127.0.0.1]:" + own_port, true, false},
      {"other user's listener", "http://127.0.0.1:" + other_port, false, false},
      {"other user's listener, by name", "http://LOCALHOST:" + other_port, false, false},
      {"other user's listener, another 127 address", "http://127.0.0.2:" + other_port, false, false},
      {"nothing listens", "http://127.0.0.1:" + std::to_string(free_port), false, false},
      {"own on 127.0.0.1, other on ::1: the IPv4 address", "http://127.0.0.1:" + shared_port, true, true},
      {"own on 127.0.0.1, other on ::1: the IPv6 address", "http://[::1]:" + shared_port, false, true},
      {"own on 127.0.0.1, other on ::1: localhost", "http://localhost:" + shared_port, false, true},
      {"port out of range", "http://127.0.0.1:99999", false, false},
      {"the web site", "https://web.example", true, false},
  };
  for (const auto& c : cases) {
    if (c.needs_ipv6 && !ipv6) continue;
    for (const char* header : {"Origin", "Referer"}) {
      const std::string value = std::string(header) == "Origin" ? c.origin : c.origin + "/page.html";
      HttpRequestInfo request;
      request.remote_address = "127.0.0.1";
      request.headers = {{"Host", "127.0.0.1:47688"}, {header, value}};
      const std::string refusal = policy.CheckRequest(request);
      EXPECT_EQ(refusal.empty(), c.accepted) << c.name << ", " << header << ": " << refusal;
      EXPECT_EQ(policy.ShowsAcceptedOrigin(request), c.accepted) << c.name << ", " << header;
      EXPECT_EQ(policy.AcceptedOrigin(request).has_value(), c.accepted && std::string(header) == "Origin")
          << c.name << ", " << header;
    }
  }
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
