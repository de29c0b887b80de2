// The local command service through real sockets, with a test service.
#include "daemon/lu_service.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "daemon/service_delegate.h"
#include "platform/machine_info.h"
#include "support/captured_log.h"
#include "support/http_test_server.h"
#include "support/other_user.h"
#include "support/raw_http_client.h"
#include "support/temp_dir.h"

namespace LURNA {
namespace {

using test::AnswerBody;
using test::RawHttpExchange;
using test::RawHttpGet;

// Whole answers are compared with this text byte for byte, so a change in the order, spelling or
// number of the service's headers shows up in many tests at once. There is no length header in it;
// the body starts right after the blank line.
constexpr char kHead[] = "HTTP/1.1 200 OK\r\nCache: no-cache\r\nContent-Type: text/javascript\r\n\r\n";
// The body GetStatus produces, as the service writes it out, including the spaces inside the
// braces. A test that sees it knows the command really ran and was not answered with an error.
constexpr char kStatus[] = R"({ "status": "success", "data": { "state": "running" } })";
// What a loopback page's requests carry.

bool HasIpv6Loopback() {
  // Creating the socket shows just that the kernel knows IPv6. The ::1 address can still be
  // missing, which is why a bind follows.
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  // The port is still 0 from the zeroed struct, so the system picks a free one and the bind can
  // hardly fail for a busy port. What remains as the likely cause of failure is a missing ::1.
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

// The delegate behind the tests: four commands that succeed, mirror the request, fail with a code
// or throw. All of them count their run first, so a test can tell a refused request from one that
// ran and then failed.
class TestService : public ServiceDelegate {
 public:
  // Names are registered in mixed case on purpose. The tests ask for "getstatus" and "ECHO", so a
  // lookup that compared case would fail them.
  void RegisterCommands() override {
    RegisterCommand("getStatus", MakeCommandCallback(this, &TestService::GetStatus));
    RegisterCommand("Echo", MakeCommandCallback(this, &TestService::Echo));
    RegisterCommand("fail", MakeCommandCallback(this, &TestService::Fail));
    RegisterCommand("throw", MakeCommandCallback(this, &TestService::Throw));
  }

  int GetStatus(const ServiceRequest& /*request*/, ServiceResponse& response) {
    ++calls;
    // Status is set before data, and the expected text in kStatus has them in that order.
    response.SetStatus("success");
    JsonObject data;
    data.SetString("state", "running");
    response.SetData(data);
    return 0;
  }
  // The request as the handler sees it.
  int Echo(const ServiceRequest& request, ServiceResponse& response) {
    ++calls;
    response.SetStatus("success");
    JsonObject data;
    data.SetString("method", request.method);
    // The command comes back as the client spelled it: a request for /ECHO/ yields "ECHO", without
    // the trailing slash, although the lookup ignores case.
    data.SetString("command", request.command);
    data.Set("params", request.params);
    response.SetData(data);
    return 0;
  }
  // Returns an error code after filling in data and a message of its own. The client gets the data
  // 7, but "Internal error!" in place of the message, so handler text does not leak out through
  // this path.
  int Fail(const ServiceRequest& /*request*/, ServiceResponse& response) {
    ++calls;
    response.SetData(7);
    response.SetError("handler's own message");
    return kParameterMissing;
  }
  int Throw(const ServiceRequest& /*request*/, ServiceResponse& response) {
    ++calls;
    // Set before the throw to show that a thrown exception drops the data, while a returned error
    // code keeps it.
    response.SetData(7);
    throw std::runtime_error("handler broke");
  }

  // Atomic because many requests run at once in the concurrency test, and the test thread reads
  // the count while the service is still up.
  std::atomic<int> calls{0};
};

class LuServiceTest : public ::testing::Test {
 protected:
  // Starts a fresh service per test on a port the system picks, so tests do not depend on a fixed
  // port being free. The ASSERTs end the setup at the first failure, and the test body is then not
  // run.
  void SetUp() override {
    ASSERT_TRUE(service_.AddService("LuSync", &delegate_));
    ASSERT_TRUE(service_.Start("127.0.0.1", 0));
    // Asked for after Start, since the real port is unknown before it. A port of 0 means that
    // nothing is listening.
    port_ = service_.ListeningPortForTest();
    ASSERT_GT(port_, 0);
    // Contains the chosen port, because an origin is scheme, host and port together. Tests that
    // need an accepted loopback page build on this value.
    own_origin_ = "http://localhost:" + std::to_string(port_);
  }
  // Stops the service while delegate_ still exists. GoogleTest calls this even when SetUp failed,
  // so it also runs for a service that never started.
  void TearDown() override { service_.Stop(); }

  // Extra headers are given as complete lines, with "\r\n" at the end of each, as LoopbackPage()
  // returns them.
  std::string Get(const std::string& target, const std::string& headers = "") {
    return RawHttpGet(port_, target, headers);
  }
  // Sends the request in one piece exactly as written, so a test can leave out, repeat or
  // contradict headers.
  std::string Send(const std::string& request) { return RawHttpExchange(port_, {request}); }
  // Takes Content-Length from the body's real size, so tests that need a wrong or missing length
  // write their request by hand. It sends no Origin or Referer, which is enough for a plain
  // command but not for JSONP.
  static std::string Post(const std::string& target, const std::string& body) {
    return "POST " + target + " HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
  }

  // A page of the own user: one served on the service's own port.
  [[nodiscard]] std::string LoopbackPage() const { return "Referer: " + own_origin_ + "/app\r\n"; }

  // Declared before service_, so it is destroyed after it. The service holds a pointer to this
  // object and must not outlive it.
  TestService delegate_;
  LuService service_;
  int port_ = 0;
  std::string own_origin_;
};

// Service and command are matched after percent-decoding, without regard to case, and with blanks
// around the service name removed: "%20lusync%09" finds "lusync". An empty service segment is an
// unknown service, and a missing command segment is an unknown command.
TEST_F(LuServiceTest, RoutesByCaseInsensitiveServiceAndCommand) {
  const struct {
    std::string target;
    std::string body;
  } cases[] = {
      {"/lurna/lusync/getstatus", kStatus},
      {"/lurna/LuSync/GETSTATUS/", kStatus},
      {"/lurna/lusync/getStatus?x=1", kStatus},
      {"/lurna/%20lusync%09/getstatus", kStatus},
      {"/lurna/other/getstatus", R"({ "status": "error", "error": "Service not found!" })"},
      {"/lurna//getstatus", R"({ "status": "error", "error": "Service not found!" })"},
      {"/lurna/lusync/nosuch", R"({ "status": "error", "error": "Command not found!" })"},
      {"/lurna/lusync/get%2Fstatus", R"({ "status": "error", "error": "Command not found!" })"},
      {"/lurna/lusync", R"({ "status": "error", "error": "Command not found!" })"},
      // A failed command keeps its data; its own status and error are replaced.
      {"/lurna/lusync/fail", R"({ "data": 7, "status": "error", "error": "Internal error!" })"},
  };
  for (const auto& c : cases) {
    // Even the error answers come with the 200 head. A client has to read "status" in the body to
    // learn that a command was not found or failed.
    EXPECT_EQ(Get(c.target), kHead + c.body) << c.target;
  }
}

TEST_F(LuServiceTest, AThrowingHandlerAnswersInternalError) {
  test::CapturedLog log;
  // The client sees the same general error as for a failed command, and the exception's text goes
  // to the log alone.
  EXPECT_EQ(AnswerBody(Get("/lurna/lusync/throw")), R"({ "status": "error", "error": "Internal error!" })");
  EXPECT_TRUE(log.Contains("handler broke")) << log.All();
  // A second request shows that the exception stopped neither the server nor the thread that
  // serves it.
  EXPECT_EQ(AnswerBody(Get("/lurna/lusync/getstatus")), kStatus);
}

// The source of the parameters depends on the method: GET uses the query, POST the JSON body,
// DELETE neither. A POST to "echo?q=1" therefore shows no "q", and a DELETE with "?a=1" has empty
// params.
TEST_F(LuServiceTest, ParametersComeFromTheQueryTheJsonBodyOrNowhere) {
  // The first query covers the parser's edge cases. Of "a=1" and "a=2" the first wins, the empty
  // piece in "&&" is skipped, "c" without "=" becomes "", "+" stays a plus sign, and "=z" without
  // a name is dropped. A body that is no JSON object, such as "hello" or "[1, 2]", gives empty
  // params and is no error.
  const struct {
    const char* name;
    std::string request;
    std::string data;
  } cases[] = {
      {"GET query", "GET /lurna/lusync/echo?b=x%20y&a=1&&c&a=2&p=a+b&=z HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
       R"({ "method": "GET", "command": "echo", "params": { "a": "1", "b": "x y", "c": "", "p": "a+b" } })"},
      {"GET without query", "GET /lurna/lusync/ECHO/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
       R"({ "method": "GET", "command": "ECHO", "params": { } })"},
      {"POST object", Post("/lurna/lusync/echo?q=1", R"({"n": 1, "o": {"k": [true]}, "s": "x"})"),
       R"({ "method": "POST", "command": "echo", "params": { "n": 1, "o": { "k": [ true ] }, "s": "x" } })"},
      {"POST not JSON", Post("/lurna/lusync/echo", "hello"),
       R"({ "method": "POST", "command": "echo", "params": { } })"},
      {"POST array", Post("/lurna/lusync/echo", "[1, 2]"),
       R"({ "method": "POST", "command": "echo", "params": { } })"},
      {"DELETE", "DELETE /lurna/lusync/echo?a=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
       R"({ "method": "DELETE", "command": "echo", "params": { } })"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AnswerBody(Send(c.request)), R"({ "status": "success", "data": )" + c.data + " }") << c.name;
  }
}

TEST_F(LuServiceTest, BodyIsReadCompletelyUpTo64KiB) {
  // {"s": "bbb..."} of exactly 65536 bytes, sent in slow pieces.
  const std::string at_limit = R"({"s": ")" + std::string(65536 - 9, 'b') + R"("})";
  ASSERT_EQ(at_limit.size(), 65536u);
  const std::string request = Post("/lurna/lusync/getstatus", at_limit);
  // Half of the request is about 32 KiB, far beyond the headers, so the cut falls inside the body.
  // The server has to keep reading after a 50 ms gap and must not take the first piece for the
  // whole.
  const size_t half = request.size() / 2;
  EXPECT_EQ(AnswerBody(RawHttpExchange(port_, {request.substr(0, half), request.substr(half)},
                                       std::chrono::milliseconds(50))),
            kStatus);

  test::CapturedLog log;
  // One more blank makes 65537 bytes, still valid JSON, so size is the sole reason to refuse it.
  // The connection yields no bytes at all, not even an error head.
  EXPECT_EQ(Send(Post("/lurna/lusync/getstatus", at_limit + " ")), "");
  EXPECT_TRUE(log.Contains("Request body of 65537 bytes refused")) << log.All();
}

// These requests are dropped without an HTTP answer, unlike the access refusals, which get a 403.
// A POST needs a positive Content-Length, so 0 is treated like a missing one.
TEST_F(LuServiceTest, UnusableRequestsGetNoAnswer) {
  test::CapturedLog log;
  const struct {
    const char* name;
    std::string request;
  } cases[] = {
      {"POST without length", "POST /lurna/lusync/getstatus HTTP/1.1\r\nHost: localhost\r\n\r\n"},
      {"POST of length 0", "POST /lurna/lusync/getstatus HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n"},
      {"PUT", "PUT /lurna/lusync/getstatus HTTP/1.1\r\nHost: localhost\r\nContent-Length: 2\r\n\r\n{}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Send(c.request), "") << c.name;
  }
  // An empty answer alone could also mean that the command ran and the reply got lost; the count
  // rules that out.
  EXPECT_EQ(delegate_.calls, 0);
  EXPECT_TRUE(log.Contains("Unsupported http request method: PUT")) << log.All();
  EXPECT_TRUE(log.Contains("ERROR: cannot create service request! request: ")) << log.All();
}

// A callback name is one or more identifiers joined by single dots. Anything else gets the error
// as plain JSON, because the name is copied into script that the page will run.
TEST_F(LuServiceTest, JsonpWrapsOnlyIdentifierCallbacks) {
  const std::string error = R"({ "status": "error", "error": "Invalid callback!" })";
  // "%3F" decodes to "?", and like an empty or valueless parameter it gives an answer in
  // parentheses with no name in front. These three are still JSONP requests and run the command.
  const struct {
    std::string query;
    std::string body;
  } cases[] = {
      {"jsoncallback=cb", std::string("cb(") + kStatus + ")"},
      {"jsoncallback=jQuery1_2.$x._y9", std::string("jQuery1_2.$x._y9(") + kStatus + ")"},
      {"jsoncallback=%3F", std::string("(") + kStatus + ")"},
      {"jsoncallback=", std::string("(") + kStatus + ")"},
      {"jsoncallback", std::string("(") + kStatus + ")"},
      {"jsoncallback=alert(1)%2F%2F", error},
      {"jsoncallback=1cb", error},
      {"jsoncallback=a..b", error},
      {"jsoncallback=a.", error},
      {"jsoncallback=%3Cscript%3E", error},
      {"jsoncallback=a%20b", error},
  };
  for (const auto& c : cases) {
    // The loopback Referer is needed here. Without it a JSONP request is refused with 403 before
    // the callback name matters.
    EXPECT_EQ(Get("/lurna/lusync/getstatus?" + c.query, LoopbackPage()), kHead + c.body) << c.query;
  }
  // Only the valid callbacks ran the command.
  EXPECT_EQ(delegate_.calls, 5);

  // In a POST body only a string member names a callback.
  auto post = [this](const std::string& body) {
    // Unlike the fixture's Post(), this one adds the Referer of an accepted page, which a JSONP
    // request needs in a POST too.
    return "POST /lurna/lusync/getstatus HTTP/1.1\r\nHost: localhost\r\n" + LoopbackPage() +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  EXPECT_EQ(AnswerBody(Send(post(R"({"jsoncallback": "f"})"))), std::string("f(") + kStatus + ")");
  // The number 5 names no callback, so the answer is plain JSON and not an error.
  EXPECT_EQ(AnswerBody(Send(post(R"({"jsoncallback": 5})"))), kStatus);
}

// A JSONP answer is script that any page can include; without an Origin or
// Referer nobody can tell which page asks, so the command does not run.
TEST_F(LuServiceTest, JsonpRunsOnlyForPagesThatShowAnAcceptedOrigin) {
  // Having the parameter makes a request JSONP, even with an empty name. Plain GETs without
  // browser headers stay allowed, since local programs send none and a page of another site could
  // not read the answer.
  const struct {
    const char* name;
    std::string target;
    std::string headers;
    bool served;
  } cases[] = {
      {"JSONP, no browser header", "/lurna/lusync/getstatus?jsoncallback=cb", "", false},
      {"JSONP, empty name, no header", "/lurna/lusync/getstatus?jsoncallback=", "", false},
      {"JSONP, same-origin fetch metadata only", "/lurna/lusync/getstatus?jsoncallback=cb",
       "Sec-Fetch-Site: same-site\r\n", false},
      {"JSONP, web site referer", "/lurna/lusync/getstatus?jsoncallback=cb",
       "Referer: https://www.lurna.example/\r\nSec-Fetch-Site: cross-site\r\n", true},
      {"JSONP, web site origin", "/lurna/lusync/getstatus?jsoncallback=cb", "Origin: https://www.lurna.example\r\n",
       true},
      {"JSONP, loopback page", "/lurna/lusync/getstatus?jsoncallback=cb", "Referer: http://127.0.0.1:" + std::to_string(port_) + "/x\r\n", true},
      {"plain GET, no browser header", "/lurna/lusync/getstatus", "", true},
  };
  const std::string refused = "HTTP/1.1 403 Forbidden\r\nCache: no-cache\r\nContent-Type: text/plain\r\n\r\nForbidden\n";
  test::CapturedLog log;
  int served = 0;
  for (const auto& c : cases) {
    // Taken anew for each case, so a refused request that ran its command is reported under its
    // own name and not just in the total.
    const int before = delegate_.calls;
    const std::string answer = Get(c.target, c.headers);
    if (c.served) {
      ++served;
      // rfind with position 0 can match at the start only, which makes this a prefix test.
      EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK", 0), 0u) << c.name << "\n" << answer;
      EXPECT_EQ(delegate_.calls, before + 1) << c.name;
    } else {
      EXPECT_EQ(answer, refused) << c.name;
      EXPECT_EQ(delegate_.calls, before) << c.name;
    }
  }
  EXPECT_EQ(delegate_.calls, served);
  EXPECT_TRUE(log.Contains("Refused GET /lurna/lusync/getstatus: JSONP without an accepted Origin or Referer"))
      << log.All();
}

TEST_F(LuServiceTest, PagesOfAcceptedOriginsMayReadAnswers) {
  // The accepted origin is echoed, not "*", and Vary: Origin tells caches that the answer depends
  // on the asking page. The web site is accepted here without being configured, so it is the
  // service's default.
  const std::string cors_head =
      "HTTP/1.1 200 OK\r\nCache: no-cache\r\nContent-Type: text/javascript\r\n"
      "Access-Control-Allow-Origin: https://www.lurna.example\r\nVary: Origin\r\n\r\n";
  EXPECT_EQ(Get("/lurna/lusync/getstatus", "Origin: https://www.lurna.example\r\n"), cors_head + kStatus);
  // No Origin, or only a Referer: nothing for a browser to match.
  EXPECT_EQ(Get("/lurna/lusync/getstatus"), kHead + std::string(kStatus));
  // The Referer is enough to let the command run, but CORS headers answer an Origin header, and
  // there is none.
  EXPECT_EQ(Get("/lurna/lusync/getstatus", "Referer: https://www.lurna.example/app\r\n"), kHead + std::string(kStatus));

  // Built at run time because it repeats the service's own origin with its port. A 204 has no
  // body, so the text ends with the blank line.
  const std::string preflight_answer =
      "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: " + own_origin_ + "\r\nVary: Origin\r\n"
      "Access-Control-Allow-Methods: GET, POST, DELETE\r\nAccess-Control-Allow-Headers: Content-Type\r\n"
      "Access-Control-Allow-Private-Network: true\r\nAccess-Control-Max-Age: 600\r\n\r\n";
  const std::string refused = "HTTP/1.1 403 Forbidden\r\nCache: no-cache\r\nContent-Type: text/plain\r\n\r\nForbidden\n";
  // The delegate has no "logout" command, and the preflight succeeds all the same: the decision
  // rests on the origin, not on the target.
  auto preflight = [](const std::string& headers) {
    return "OPTIONS /lurna/lusync/logout HTTP/1.1\r\nHost: 127.0.0.1\r\nAccess-Control-Request-Method: POST\r\n"
           "Access-Control-Request-Headers: content-type\r\n" +
           headers + "\r\n";
  };
  // A preflight needs an accepted Origin. A Referer does not replace it, although it does for a
  // GET.
  const struct {
    const char* name;
    std::string headers;
    std::string answer;
  } cases[] = {
      {"loopback page", "Origin: " + own_origin_ + "\r\n", preflight_answer},
      {"foreign page", "Origin: http://evil.example\r\n", refused},
      {"opaque origin", "Origin: null\r\n", refused},
      {"no origin", "", refused},
      {"referer only", "Referer: " + own_origin_ + "/\r\n", refused},
  };
  const int before = delegate_.calls;
  for (const auto& c : cases) EXPECT_EQ(Send(preflight(c.headers)), c.answer) << c.name;
  EXPECT_EQ(delegate_.calls, before);  // a preflight runs no command
}

// Any local user may serve pages on a loopback port, and the owner's
// browser opens them on a link from anywhere; who listens there may change
// between the page and its request. Only the service's own origins count.
TEST_F(LuServiceTest, PagesOfEveryOtherLoopbackOriginAreForeign) {
  // Pages of other loopback ports: the own user's (a server of this very
  // process) and, where this test can act as one, another user's.
  const test::HttpTestServer own_server;
  std::vector<int> other_ports = {own_server.port()};
  // Optional because acting as another user needs privileges. It lives outside the if block so
  // that the listener still holds its port while the requests are sent.
  std::optional<test::OtherUsersListener> other;
  if (test::CanActAsOtherUser()) {
    other.emplace("127.0.0.1", 0);
    ASSERT_NE(other->port(), 0);
    other_ports.push_back(other->port());
  }
  const std::string refused = "HTTP/1.1 403 Forbidden\r\nCache: no-cache\r\nContent-Type: text/plain\r\n\r\nForbidden\n";
  for (const int other_port : other_ports) {
    const std::string port = std::to_string(other_port);
    SCOPED_TRACE("port " + port);
    const struct {
      const char* name;
      std::string request;
    } cases[] = {
        {"command, Origin",
         "GET /lurna/lusync/getstatus HTTP/1.1\r\nHost: localhost\r\nOrigin: http://127.0.0.1:" + port + "\r\n\r\n"},
        {"command, Referer",
         "GET /lurna/lusync/getstatus HTTP/1.1\r\nHost: localhost\r\nReferer: http://[::1]:" + port + "/page\r\n\r\n"},
        {"JSONP by name, Referer",
         "GET /lurna/lusync/getstatus?jsoncallback=cb HTTP/1.1\r\nHost: localhost\r\nReferer: http://localhost:" +
             port + "/\r\n\r\n"},
        {"preflight", "OPTIONS /lurna/lusync/logout HTTP/1.1\r\nHost: localhost\r\nOrigin: http://localhost:" + port +
                          "\r\nAccess-Control-Request-Method: POST\r\n\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(Send(c.request), refused) << c.name;
  }
  EXPECT_EQ(delegate_.calls, 0);

  // Pages of the service's own origins read the answer.
  const std::string port = std::to_string(port_);
  for (const std::string& own : {"http://localhost:" + port, "http://127.0.0.1:" + port, "http://[::1]:" + port}) {
    const std::string answer = Get("/lurna/lusync/getstatus", "Origin: " + own + "\r\nSec-Fetch-Site: same-site\r\n");
    EXPECT_NE(answer.find("\r\nAccess-Control-Allow-Origin: " + own + "\r\n"), std::string::npos) << answer;
    EXPECT_EQ(AnswerBody(answer), kStatus) << own;
  }
}

TEST_F(LuServiceTest, TheOwnUserIsServedOnEveryLoopbackAddressAndNobodyElseMayListenThere) {
  const bool ipv6 = HasIpv6Loopback();
  const struct {
    const char* address;
    bool needs_ipv6;
  } cases[] = {{"127.0.0.1", false}, {"::ffff:127.0.0.1", false}, {"::1", true}};
  for (const auto& c : cases) {
    if (c.needs_ipv6 && !ipv6) continue;
    const std::string request = "GET /lurna/lusync/getstatus HTTP/1.1\r\nHost: localhost\r\n\r\n";
    EXPECT_EQ(AnswerBody(test::RawHttpExchangeAt(c.address, port_, {request})), kStatus) << c.address;
  }
  // The checks above already count, so the test ends here as passed and not as skipped.
  if (!ipv6 || !test::CanActAsOtherUser()) return;
  const test::OtherUsersListener other("::1", port_);
  // A port of 0 means the other user's listener could not bind, which is the wanted result: the
  // service already occupies ::1 on this port.
  EXPECT_EQ(other.port(), 0) << "another user took [::1]:" << port_;
}

TEST_F(LuServiceTest, ServesNoFiles) {
  // Each file contains the word "file", so one search in an answer is enough to detect that any of
  // them was served.
  test::TempDir dir;
  dir.WriteFile("index.html", "root file");
  dir.WriteFile("html/index.html", "html file");
  dir.WriteFile("lurna", "lurna file");
  const std::filesystem::path old_cwd = std::filesystem::current_path();
  // A server that looked for files relative to the working directory would now find these. The
  // directory belongs to the whole process, so it must be set back before the test ends.
  std::filesystem::current_path(dir.path());
  // "/LURNA/..." is among the unknown paths: the first segment is compared with case, unlike the
  // service and command after it.
  for (const char* target : {"/", "/html/", "/html/index.html", "/index.html", "/lurna", "/LURNA/lusync/getstatus"}) {
    const std::string answer = Get(target);
    EXPECT_EQ(answer.rfind("HTTP/1.1 404", 0), 0u) << target << "\n" << answer;
    EXPECT_EQ(answer.find("file"), std::string::npos) << target << "\n" << answer;
  }
  // Reached even after failed checks, because the loop uses EXPECT and not ASSERT.
  std::filesystem::current_path(old_cwd);
  EXPECT_EQ(delegate_.calls, 0);
}

TEST_F(LuServiceTest, RefusesRequestsFromOtherHostsAndSites) {
  const std::string refused = "HTTP/1.1 403 Forbidden\r\nCache: no-cache\r\nContent-Type: text/plain\r\n\r\nForbidden\n";
  auto request = [](const std::string& headers) {
    return "GET /lurna/lusync/getstatus HTTP/1.1\r\n" + headers + "\r\n";
  };
  test::CapturedLog log;
  const struct {
    const char* name;
    std::string headers;
    bool served;
  } cases[] = {
      {"loopback host", "Host: 127.0.0.1:47688\r\n", true},
      {"localhost", "Host: LocalHost\r\n", true},
      {"IPv6 loopback", "Host: [::1]:80\r\n", true},
      {"no host", "", false},
      {"rebound name", "Host: evil.example:47688\r\n", false},
      {"loopback-looking name", "Host: 127.0.0.1.evil.example\r\n", false},
      {"other site", "Host: localhost\r\nOrigin: http://evil.example\r\n", false},
      {"opaque origin", "Host: localhost\r\nOrigin: null\r\n", false},
      {"other referer", "Host: localhost\r\nReferer: https://evil.example/page?x=1\r\n", false},
      {"cross-site fetch", "Host: localhost\r\nSec-Fetch-Site: cross-site\r\n", false},
      {"a page that hides its referrer", "Host: localhost\r\nSec-Fetch-Site: same-site\r\n", false},
      {"web site", "Host: localhost\r\nOrigin: https://www.lurna.example\r\nSec-Fetch-Site: cross-site\r\n", true},
      {"web site referer", "Host: localhost\r\nReferer: https://WWW.lurna.example:443/app\r\nSec-Fetch-Site: cross-site\r\n",
       true},
      {"loopback page", "Host: localhost\r\nOrigin: " + own_origin_ + "\r\nSec-Fetch-Site: cross-site\r\n", true},
      {"same origin", "Host: localhost\r\nSec-Fetch-Site: same-origin\r\n", true},
  };
  for (const auto& c : cases) {
    const std::string answer = Send(request(c.headers));
    if (c.served) {
      EXPECT_EQ(AnswerBody(answer), kStatus) << c.name;
    } else {
      EXPECT_EQ(answer, refused) << c.name;
    }
  }
  // Seven of the fifteen cases are marked as served, and a refused request must not add to them.
  EXPECT_EQ(delegate_.calls, 7);
  EXPECT_TRUE(log.Contains("[LuService] Refused GET /lurna/lusync/getstatus: cross-site Origin")) << log.All();

  // Another web site takes the default's place.
  service_.SetWebBaseUrl("https://app.example:8443/sync/");
  EXPECT_EQ(AnswerBody(Send(request("Host: localhost\r\nOrigin: https://app.example:8443\r\n"))), kStatus);
  EXPECT_EQ(Send(request("Host: localhost\r\nOrigin: https://www.lurna.example\r\n")), refused);
  EXPECT_EQ(Send(request("Host: localhost\r\nOrigin: https://app.example\r\n")), refused);
}

TEST_F(LuServiceTest, EachAccessHeaderHasOneReading) {
  // Repeated access headers get 400 and not 403. If the first or last value simply won, the check
  // could judge one value while the client meant the other.
  const std::string bad_request = "HTTP/1.1 400 Bad Request\r\nCache: no-cache\r\nContent-Type: text/plain\r\n\r\nBad Request\n";
  const std::string too_many =
      "HTTP/1.1 431 Request Header Fields Too Large\r\nCache: no-cache\r\nContent-Type: text/plain\r\n\r\n"
      "Request Header Fields Too Large\n";
  auto fillers = [](int count) {
    std::string lines;
    for (int i = 0; i < count; ++i) lines += "X-Filler-" + std::to_string(i) + ": 1\r\n";
    return lines;
  };
  test::CapturedLog log;
  // Names are compared without case, and a second Host is refused even when both values agree.
  // Headers that play no part in access, such as Accept, may repeat.
  const struct {
    const char* name;
    std::string headers;  // after "Host: localhost"
    std::string answer;   // "" for served
  } cases[] = {
      {"second Host", "Host: evil.example\r\n", bad_request},
      {"second Host, same value", "host: localhost\r\n", bad_request},
      {"two Origins, the first accepted", "Origin: " + own_origin_ + "\r\nOrigin: http://evil.example\r\n",
       bad_request},
      {"two Referers", "Referer: http://localhost/\r\nREFERER: http://evil.example/\r\n", bad_request},
      {"two Sec-Fetch-Site", "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Site: cross-site\r\n", bad_request},
      {"other headers repeated", "Accept: */*\r\nAccept: text/plain\r\n", ""},
      {"62 more headers", fillers(62), ""},
      {"63 more headers: the table is full", fillers(63), too_many},
      {"an Origin beyond the 64th header", fillers(70) + "Origin: http://evil.example\r\n", too_many},
  };
  for (const auto& c : cases) {
    const std::string answer = Send("GET /lurna/lusync/getstatus HTTP/1.1\r\nHost: localhost\r\n" + c.headers + "\r\n");
    if (c.answer.empty()) {
      EXPECT_EQ(AnswerBody(answer), kStatus) << c.name;
    } else {
      EXPECT_EQ(answer, c.answer) << c.name;
    }
  }
  // The two served cases are the repeated Accept and the 62 fillers.
  EXPECT_EQ(delegate_.calls, 2);
  EXPECT_TRUE(log.Contains("Refused GET /lurna/lusync/getstatus: more than one Origin header")) << log.All();
  EXPECT_TRUE(log.Contains("Refused GET /lurna/lusync/getstatus: 64 headers or more")) << log.All();
}

// Two lengths give two readings of where the body ends and the next
// request begins.
TEST_F(LuServiceTest, TwoDifferentContentLengthsGetBadRequestAndRunNothing) {
  const std::string bad_request = "HTTP/1.1 400 Bad Request\r\nCache: no-cache\r\nContent-Type: text/plain\r\n\r\nBad Request\n";
  const std::string body = R"({"a": 1})";  // 8 bytes
  // The values decide, not the text: "8" and " 8" in differently spelled headers agree and are
  // served. Disagreement is refused in either order, so neither the first nor the last length is
  // preferred.
  const struct {
    const char* name;
    std::string lengths;
    bool served;
  } cases[] = {
      {"one length", "Content-Length: 8\r\n", true},
      {"the same length twice", "Content-Length: 8\r\ncontent-length:  8\r\n", true},
      {"the second shorter", "Content-Length: 8\r\nContent-Length: 2\r\n", false},
      {"the second longer", "Content-Length: 2\r\nCONTENT-LENGTH: 8\r\n", false},
  };
  test::CapturedLog log;
  int served = 0;
  for (const auto& c : cases) {
    const std::string answer =
        Send("POST /lurna/lusync/getstatus HTTP/1.1\r\nHost: localhost\r\n" + c.lengths + "\r\n" + body);
    if (c.served) {
      ++served;
      EXPECT_EQ(AnswerBody(answer), kStatus) << c.name;
    } else {
      EXPECT_EQ(answer, bad_request) << c.name;
    }
    // Checked after each request, so bytes left over from a refused body cannot run a command
    // unnoticed.
    EXPECT_EQ(delegate_.calls, served) << c.name;
  }
  EXPECT_TRUE(log.Contains("Refused POST /lurna/lusync/getstatus: Content-Length headers that disagree")) << log.All();
}

// One page or program looping refused requests must not fill the log:
// every refusal writes one line a minute per reason, with the count.
TEST_F(LuServiceTest, RefusalsAreLoggedOnceAMinutePerReason) {
  const std::string get = "GET /lurna/lusync/getstatus HTTP/1.1\r\n";
  std::string fillers;
  for (int i = 0; i < 70; ++i) fillers += "X-Filler-" + std::to_string(i) + ": 1\r\n";
  // One byte over the body limit, matching the 65537 in the expected reason.
  const std::string too_large = std::string(65537, ' ');
  // The reasons serve as search texts in the log, so none may be contained in another kind's line.
  // close_after_send is set for the short body alone: the server can report "2 of 9 bytes" only
  // after the sender has ended.
  const struct {
    const char* reason;
    std::string request;
    bool close_after_send;
  } kinds[] = {
      {"cross-site Origin", get + "Host: localhost\r\nOrigin: http://evil.example\r\n\r\n", false},
      {"cross-site Referer", get + "Host: localhost\r\nReferer: http://evil.example/page\r\n\r\n", false},
      {"Host does not name this machine", get + "Host: evil.example\r\n\r\n", false},
      {"Sec-Fetch-Site from another origin without an accepted Origin or Referer",
       get + "Host: localhost\r\nSec-Fetch-Site: same-site\r\n\r\n", false},
      {"64 headers or more", get + "Host: localhost\r\n" + fillers + "\r\n", false},
      {"more than one Origin header", get + "Host: localhost\r\nOrigin: " + own_origin_ + "\r\nOrigin: " + own_origin_ +
                                          "\r\n\r\n",
       false},
      {"Content-Length headers that disagree",
       "POST /lurna/lusync/getstatus HTTP/1.1\r\nHost: localhost\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}",
       false},
      {"a preflight without an accepted Origin",
       "OPTIONS /lurna/lusync/getstatus HTTP/1.1\r\nHost: localhost\r\nAccess-Control-Request-Method: POST\r\n\r\n",
       false},
      {"JSONP without an accepted Origin or Referer",
       "GET /lurna/lusync/getstatus?jsoncallback=cb HTTP/1.1\r\nHost: localhost\r\n\r\n", false},
      {"an invalid JSONP callback",
       "GET /lurna/lusync/getstatus?jsoncallback=a-b HTTP/1.1\r\nHost: localhost\r\n" + LoopbackPage() + "\r\n", false},
      {"Unsupported http request method: PUT",
       "PUT /lurna/lusync/getstatus HTTP/1.1\r\nHost: localhost\r\nContent-Length: 2\r\n\r\n{}", false},
      {"POST without a positive Content-Length", "POST /lurna/lusync/getstatus HTTP/1.1\r\nHost: localhost\r\n\r\n",
       false},
      {"Request body of 65537 bytes refused (limit 65536)", Post("/lurna/lusync/getstatus", too_large), false},
      {"Request body ended after 2 of 9 bytes",
       "POST /lurna/lusync/getstatus HTTP/1.1\r\nHost: localhost\r\nContent-Length: 9\r\n\r\n{}", true},
  };
  test::CapturedLog log;
  // Going through all kinds in each round mixes the reasons. A limit that only compared with the
  // previous line would then log all 70 refusals.
  for (int round = 0; round < 5; ++round) {
    for (const auto& kind : kinds) {
      (void)RawHttpExchange(port_, {kind.request}, std::chrono::milliseconds(0), kind.close_after_send);
    }
  }
  EXPECT_EQ(delegate_.calls, 0);
  for (const auto& kind : kinds) {
    // Of the five refusals of a kind, the first is logged at once and counts itself, hence "(1
    // refused". The other four wait for a later line, which the test does not stay for.
    EXPECT_EQ(log.Count(std::string(kind.reason)), 1u) << kind.reason << "\n" << log.All();
    EXPECT_EQ(log.Count(std::string(kind.reason) + " (1 refused since the last such line)"), 1u)
        << kind.reason << "\n" << log.All();
  }
  // Fourteen kinds give fourteen such lines, so no refusal was logged under a reason missing from
  // the table.
  EXPECT_EQ(log.Count("refused since the last such line"), std::size(kinds)) << log.All();
}

// Three kinds of client text reach the log here: a service name, a request path and an invalid
// body. Line breaks in them must appear as the visible characters \r and \n.
TEST_F(LuServiceTest, ClientTextInLogLinesCannotStartALine) {
  const std::string forged = "[2026-01-01 00:00:00]: Login successfully!";
  // The same text percent-encoded, with CR and LF in front. It turns into real line breaks only
  // once the service has decoded the path.
  const std::string encoded = "%0D%0A%5B2026-01-01%2000:00:00%5D:%20Login%20successfully!";
  test::CapturedLog log;
  Get("/lurna/other" + encoded + "/getstatus");
  Get("/lurna/lusync/getstatus" + encoded, "Referer: https://evil.example/\r\n");
  const std::string body = "{\"a\": \"\n" + forged + "\" " + std::string(2000, 'x');
  Send(Post("/lurna/lusync/echo", body));
  for (const std::string& message : log.Messages()) {
    EXPECT_EQ(message.find("\n" + forged), std::string::npos) << message;
  }
  EXPECT_TRUE(log.Contains("Error service 'other\\r\\n" + forged + "' not found!")) << log.All();
  EXPECT_TRUE(log.Contains("Refused GET /lurna/lusync/getstatus\\r\\n" + forged + ": cross-site Referer")) << log.All();
  // A body logged as invalid shows its first 512 bytes.
  const size_t shown_x = 512 - (body.size() - 2000);
  EXPECT_TRUE(log.Contains("Error parse json from string: {\"a\": \"\\n" + forged + "\" " + std::string(shown_x, 'x') +
                           " ... (" + std::to_string(body.size()) + " bytes)"))
      << log.All();
}

// The service listens on all addresses here, so the check on the peer's address is what must keep
// others out, not the choice of the listening address.
TEST(LuServicePeerTest, RefusesAPeerOutsideLoopback) {
  std::vector<std::string> addresses;
  if (!platform::ListLocalIpv4Addresses(addresses) || addresses.empty()) {
    GTEST_SKIP() << "no local address outside loopback";
  }
  TestService delegate;
  LuService service;
  service.AddService("lusync", &delegate);
  ASSERT_TRUE(service.Start("0.0.0.0", 0));
  const int port = service.ListeningPortForTest();
  // Names a loopback host, so the Host check would pass. The refusal below can only come from
  // where the connection arrives.
  const std::string request = "GET /lurna/lusync/getstatus HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  EXPECT_EQ(AnswerBody(test::RawHttpExchangeAt(addresses[0], port, {request})), "Forbidden\n") << addresses[0];
  // The very same request is served over loopback, and the count of 1 confirms that the first one
  // ran nothing.
  EXPECT_EQ(AnswerBody(RawHttpExchange(port, {request})), kStatus);
  EXPECT_EQ(delegate.calls, 1);
}

TEST_F(LuServiceTest, ConcurrentRequestsAreAllAnswered) {
  constexpr int kClients = 200;
  // Sized before the threads start. Each thread writes just its own element, so no lock is needed,
  // and the results are read after all joins.
  std::vector<std::string> answers(kClients);
  std::vector<std::thread> clients;
  clients.reserve(kClients);
  for (int i = 0; i < kClients; ++i) {
    // The number in the query comes back in the answer, which exposes answers swapped between
    // connections.
    clients.emplace_back([this, i, &answers] { answers[i] = AnswerBody(Get("/lurna/lusync/echo?i=" + std::to_string(i))); });
  }
  for (auto& client : clients) client.join();
  for (int i = 0; i < kClients; ++i) {
    EXPECT_EQ(answers[i], R"({ "status": "success", "data": { "method": "GET", "command": "echo", "params": { "i": ")" +
                              std::to_string(i) + R"(" } } })")
        << i;
  }
  EXPECT_EQ(delegate_.calls, kClients);
}

TEST(LuServiceLifecycleTest, ATakenAddressFailsTheStart) {
  test::HttpTestServer other;
  test::CapturedLog log;
  TestService delegate;
  LuService service;
  service.AddService("lusync", &delegate);
  // The other server still holds this port, so the bind fails.
  EXPECT_FALSE(service.Start("127.0.0.1", other.port()));
  EXPECT_TRUE(log.Contains("[LuService] Cannot start luservice http server!")) << log.All();
  // A failed start reports port 0, the same as a service that was never started.
  EXPECT_EQ(service.ListeningPortForTest(), 0);
  // Nothing was left half-started: a later start on a free port works.
  ASSERT_TRUE(service.Start("127.0.0.1", 0));
  EXPECT_EQ(AnswerBody(RawHttpGet(service.ListeningPortForTest(), "/lurna/lusync/getstatus")), kStatus);
}

// "localhost" of the port may lead to ::1: nobody else may listen there.
TEST(LuServiceLifecycleTest, AnotherUserHoldingTheIpv6LoopbackOfThePortFailsTheStart) {
  if (!test::CanActAsOtherUser()) GTEST_SKIP() << "only root can act as another user";
  int port = 0;
  {
    const test::HttpTestServer free_port;
    port = free_port.port();
  }
  const test::OtherUsersListener other("::1", port);
  // Without this skip the start below would succeed on a machine that has no ::1, as nobody would
  // be holding the port.
  if (other.port() == 0) GTEST_SKIP() << "no IPv6 loopback address";
  test::CapturedLog log;
  TestService delegate;
  LuService service;
  service.AddService("lusync", &delegate);
  EXPECT_FALSE(service.Start("127.0.0.1", port));
  // 98 is the Linux error number for an address in use. The message names ::1, which shows that
  // the IPv6 side failed and not 127.0.0.1.
  EXPECT_TRUE(log.Contains("[HttpServer] cannot bind to [::1]:" + std::to_string(port) + ": 98 (Address already in use)"))
      << log.All();
  EXPECT_EQ(service.ListeningPortForTest(), 0);
  EXPECT_EQ(RawHttpGet(port, "/lurna/lusync/getstatus"), "");  // nothing left listening on 127.0.0.1
}

TEST(LuServiceLifecycleTest, StartsOnceRestartsAndKeepsItsServices) {
  test::CapturedLog log;
  TestService first;
  TestService second;
  LuService service;
  // A name of blanks is empty once trimmed, and a null delegate is refused as well. Neither leaves
  // an entry behind.
  EXPECT_FALSE(service.AddService(" ", &first));
  EXPECT_FALSE(service.AddService("lusync", nullptr));
  EXPECT_TRUE(log.Contains("[LuService] Invalid ServiceName or ServiceDelegate!"));
  EXPECT_TRUE(service.AddService(" LUSYNC ", &first));
  // " LUSYNC " and "lusync" are the same service after trimming and lowercasing. The second call
  // replaces the first delegate and still returns true.
  EXPECT_TRUE(service.AddService("lusync", &second));
  EXPECT_TRUE(log.Contains("[LuService] Service lusync already added, replacing with new one"));
  EXPECT_EQ(service.GetService("LuSync "), &second);
  EXPECT_EQ(service.GetService("other"), nullptr);

  ASSERT_TRUE(service.Start("127.0.0.1", 0));
  // A second start fails without disturbing the first: the port read next still answers.
  EXPECT_FALSE(service.Start("127.0.0.1", 0));
  EXPECT_TRUE(log.Contains("LuService already initialized!"));
  // Kept in a variable because the service reports 0 once it is stopped, and the old port is tried
  // again after that.
  const int port = service.ListeningPortForTest();
  EXPECT_EQ(AnswerBody(RawHttpGet(port, "/lurna/lusync/getstatus")), kStatus);

  service.Stop();
  EXPECT_EQ(service.ListeningPortForTest(), 0);
  EXPECT_EQ(RawHttpGet(port, "/lurna/lusync/getstatus"), "");
  EXPECT_TRUE(log.Contains("[LuService] Service is stopped ..."));
  // Stop ends the listening but keeps the registered services, so the restart below needs no new
  // AddService.
  EXPECT_EQ(service.GetService("lusync"), &second);

  ASSERT_TRUE(service.Start("127.0.0.1", 0));
  EXPECT_EQ(AnswerBody(RawHttpGet(service.ListeningPortForTest(), "/lurna/lusync/getstatus")), kStatus);
  // One call before the stop and one after the restart. The request to the stopped service reached
  // no handler, and the replaced delegate was never called.
  EXPECT_EQ(second.calls, 2);
  EXPECT_EQ(first.calls, 0);
}

}  // namespace
}  // namespace LURNA
