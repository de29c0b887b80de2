// Consecutive requests of a thread keep their connection and TLS session;
// a connection is never reused against the rules of the request at hand.
// The peer is the fake cloud, over plain HTTP and over HTTPS with a
// throwaway certificate made for the run; it counts the connections that
// carried API requests and, over HTTPS, the sessions that were resumed.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "LuNetwork/http_client.h"
#include "support/fake_cloud.h"
#include "support/test_certificate.h"

namespace LURNA {
namespace {

struct Counts {
  int connections = -1;
  int resumed = -1;
};

class ConnectionReuseTest : public ::testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    certificate_ = test::TestCertificate::Make(&error);
    ASSERT_NE(certificate_, nullptr) << error;
    plain_ = test::FakeCloud::Start({}, &error);
    ASSERT_NE(plain_, nullptr) << error;
    test::FakeCloud::Options options;
    options.tls_cert = certificate_->CertFile();
    options.tls_key = certificate_->KeyFile();
    https_ = test::FakeCloud::Start({}, options, &error);
    ASSERT_NE(https_, nullptr) << error;
  }
  static void TearDownTestSuite() {
    plain_.reset();
    https_.reset();
    certificate_.reset();
  }
  void SetUp() override { (void)Cloud().TakeConnectionCounts(); }

  static test::FakeCloud& Cloud() { return GetParam() ? *https_ : *plain_; }
  // The cloud's own answer to an API call it refuses without a token: an
  // envelope either way, so that each call is a complete exchange.
  static std::string ApiUrl() { return Cloud().BaseUrl() + "/getProfiles"; }

  // One request as the cloud client makes them: a client of its own each time.
  static int Request(bool post = false, const std::string& ca_file = "") {
    HttpClient client;
    client.SetCaFile(ca_file.empty() ? Cloud().CaFile() : ca_file);
    std::string body;
    return post ? client.Post(Cloud().BaseUrl() + "/getToken", "email=a%40b.c&password=x", body)
                : client.Get(ApiUrl(), body);
  }

  static Counts TakeCounts() {
    const JsonObject counts = Cloud().TakeConnectionCounts();
    Counts out;
    counts.GetInt("api_connections", out.connections);
    counts.GetInt("api_resumed", out.resumed);
    return out;
  }

  static std::unique_ptr<test::TestCertificate> certificate_;
  static std::unique_ptr<test::FakeCloud> plain_;
  static std::unique_ptr<test::FakeCloud> https_;
};

std::unique_ptr<test::TestCertificate> ConnectionReuseTest::certificate_;
std::unique_ptr<test::FakeCloud> ConnectionReuseTest::plain_;
std::unique_ptr<test::FakeCloud> ConnectionReuseTest::https_;

TEST_P(ConnectionReuseTest, ConsecutiveRequestsOfAThreadShareOneConnection) {
  std::thread caller([] {
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(Request(), 0);
      EXPECT_EQ(Request(true), 0);
    }
  });
  caller.join();
  const Counts counts = TakeCounts();
  EXPECT_EQ(counts.connections, 1) << "one connection (and handshake) for six requests";
  // Its one handshake resumed the session of the admin reads before it.
  EXPECT_EQ(counts.resumed, GetParam() ? 1 : 0);
  EXPECT_EQ(Cloud().Requests().Size(), 6u);
}

TEST_P(ConnectionReuseTest, ThreadsKeepConnectionsOfTheirOwnAndShareTlsSessions) {
  auto twice = [] {
    EXPECT_EQ(Request(), 0);
    EXPECT_EQ(Request(), 0);
  };
  std::thread first(twice);
  first.join();
  std::thread second(twice);
  second.join();
  const Counts counts = TakeCounts();
  EXPECT_EQ(counts.connections, 2);
  // Each thread's one handshake resumed a session another thread made.
  EXPECT_EQ(counts.resumed, GetParam() ? 2 : 0);
}

// A connection made under one trust is not reused for a request under
// another: every request is verified against its own certificates.
TEST(ConnectionReuseHttpsTest, AKeptConnectionIsNotReusedUnderAnotherTrust) {
  std::string error;
  auto certificate = test::TestCertificate::Make(&error);
  ASSERT_NE(certificate, nullptr) << error;
  auto stranger = test::TestCertificate::Make(&error);
  ASSERT_NE(stranger, nullptr) << error;
  test::FakeCloud::Options options;
  options.tls_cert = certificate->CertFile();
  options.tls_key = certificate->KeyFile();
  auto cloud = test::FakeCloud::Start({}, options, &error);
  ASSERT_NE(cloud, nullptr) << error;
  std::thread caller([&] {
    const struct {
      const char* name;
      std::string ca_file;
      int expected;
    } cases[] = {
        {"trusted", certificate->CertFile(), 0},
        {"the system's certificates", "", -100},
        {"another certificate", stranger->CertFile(), -100},
        {"trusted again", certificate->CertFile(), 0},
    };
    for (const auto& c : cases) {
      HttpClient client;
      client.SetCaFile(c.ca_file);
      std::string body;
      EXPECT_EQ(client.Get(cloud->BaseUrl() + "/getProfiles", body), c.expected) << c.name;
    }
  });
  caller.join();
  const JsonObject counts = cloud->TakeConnectionCounts();
  int failed = -1;
  counts.GetInt("failed_handshakes", failed);
  EXPECT_EQ(failed, 2) << "each refused trust made its own handshake";
}

INSTANTIATE_TEST_SUITE_P(Schemes, ConnectionReuseTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Https") : std::string("Http");
                         });

}  // namespace
}  // namespace LURNA
