// Requests to this machine never go through the user's proxy; others do.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "LuNetwork/http_client.h"
#include "support/http_test_server.h"

namespace LURNA {
namespace {

// A forward proxy that answers every request itself with 200 "via proxy"
// and records its request line.
class RecordingProxy {
 public:
  RecordingProxy() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "proxy cannot listen";
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~RecordingProxy() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    if (thread_.joinable()) thread_.join();
  }

  [[nodiscard]] std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  [[nodiscard]] std::vector<std::string> RequestLines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  void Serve() {
    for (;;) {
      int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      std::string request;
      char buffer[1024];
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
      }
      {
        std::lock_guard lock(mutex_);
        lines_.push_back(request.substr(0, request.find("\r\n")));
      }
      const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 9\r\nConnection: close\r\n\r\nvia proxy";
      (void)!::write(client, answer.data(), answer.size());
      ::close(client);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;  // guarded by mutex_
};

// Sets proxy variables for the test's scope.
class ProxyEnvironment {
 public:
  ProxyEnvironment(const std::string& proxy, const std::optional<std::string>& no_proxy) {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY"}) {
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
      ::unsetenv(name);
    }
    ::setenv("http_proxy", proxy.c_str(), 1);
    if (no_proxy) ::setenv("no_proxy", no_proxy->c_str(), 1);
  }
  ~ProxyEnvironment() {
    for (const char* name : {"http_proxy", "no_proxy"}) ::unsetenv(name);
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST(HttpProxyTest, LoopbackAddressesNeverGoThroughTheProxy) {
  test::HttpTestServer server;
  const std::string port = std::to_string(server.port());
  {
    // A proxy that is down: requests through it would all fail.
    ProxyEnvironment env("http://127.0.0.1:1", std::nullopt);
    for (const std::string host : {"127.0.0.1", "localhost"}) {
      HttpClient client;
      std::string body;
      EXPECT_EQ(client.Get("http://" + host + ":" + port + "/ok", body), HttpClient::kOk) << host;
      EXPECT_EQ(body, "hello") << host;
    }
  }
  // A proxy that answers everything: no loopback request may reach it, the
  // IPv6 one included (the test server listens on IPv4 only, so that one fails).
  RecordingProxy proxy;
  ProxyEnvironment env(proxy.Url(), std::nullopt);
  for (const std::string host : {"127.0.0.1", "localhost", "[::1]", "127.1.2.3"}) {
    HttpClient client;
    std::string body;
    (void)client.Get("http://" + host + ":" + port + "/ok", body);
    EXPECT_NE(body, "via proxy") << host;
  }
  EXPECT_EQ(proxy.RequestLines(), std::vector<std::string>{});
}

TEST(HttpProxyTest, OtherHostsKeepTheUsersProxyAndItsExceptions) {
  RecordingProxy proxy;
  {
    ProxyEnvironment env(proxy.Url(), std::nullopt);
    HttpClient client;
    std::string body;
    EXPECT_EQ(client.Get("http://cloud.example.invalid/api/x", body), HttpClient::kOk);
    EXPECT_EQ(body, "via proxy");
  }
  {
    // The user's own exceptions still hold: this host is reached directly.
    ProxyEnvironment env(proxy.Url(), "example.invalid");
    HttpClient client;
    std::string body;
    EXPECT_NE(client.Get("http://cloud.example.invalid/api/y", body), HttpClient::kOk);
  }
  EXPECT_EQ(proxy.RequestLines(), std::vector<std::string>{"GET http://cloud.example.invalid/api/x HTTP/1.1"});
}

}  // namespace
}  // namespace LURNA
