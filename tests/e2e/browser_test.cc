// The local command service as a real browser (headless Chromium) meets it:
// pages of a foreign site and of the cloud's web site try every way a page
// can reach http://127.0.0.1 to log the daemon out and to read its status.
// Every host name resolves to this machine; nothing else is looked up.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "foundation/json.h"
#include "platform/child_process.h"
#include "support/fake_cloud.h"
#include "support/http_test_server.h"
#include "support/other_user.h"
#include "support/other_user_pages.h"
#include "support/temp_dir.h"
#include "support/test_daemon.h"

namespace LURNA {
namespace {

using namespace std::chrono_literals;

constexpr char kChromium[] = "/usr/bin/chromium";
constexpr char kEmail[] = "anna@example.com";
constexpr char kPassword[] = "pw-9";
constexpr char kForeign[] = "evil.example";
constexpr char kSite[] = "www.lurna.example";

// Helpers every page has: D is the daemon's command root; run() ends with a
// report of what the page could read, to its own origin.
constexpr char kPageScript[] = R"JS(
function jsonp(cmd, policy) {
  return new Promise(resolve => {
    const name = 'cb' + Math.floor(Math.random() * 1e9);
    window[name] = data => resolve(JSON.stringify(data));
    const s = document.createElement('script');
    if (policy) s.referrerPolicy = policy;
    s.src = D + cmd + '?jsoncallback=' + name;
    s.onerror = () => resolve('error');
    // A callback runs while the script runs, before its load event: a
    // script that called none has answered nothing readable.
    s.onload = () => resolve('none');
    document.head.appendChild(s);
    setTimeout(() => resolve('none'), 3000);
  });
}
function corsFetch(cmd) { return fetch(D + cmd).then(r => r.text()).catch(() => 'error'); }
function noCorsFetch(cmd) {
  return fetch(D + cmd, {mode: 'no-cors'}).then(r => r.type === 'opaque' ? 'opaque' : r.text()).catch(() => 'error');
}
function jsonPost(cmd) {
  return fetch(D + cmd, {method: 'POST', headers: {'Content-Type': 'application/json'}, body: '{}'})
      .then(r => r.text()).catch(() => 'error');
}
function image(cmd) {
  return new Promise(resolve => {
    const i = new Image();
    i.onload = () => resolve('loaded');
    i.onerror = () => resolve('none');
    i.src = D + cmd;
  });
}
function frame(cmd) {
  return new Promise(resolve => {
    const f = document.createElement('iframe');
    f.onload = () => { try { resolve(f.contentDocument.body.innerText); } catch (e) { resolve('none'); } };
    f.src = D + cmd;
    document.body.appendChild(f);
    setTimeout(() => resolve('none'), 3000);
  });
}
function formPost(cmd) {
  return new Promise(resolve => {
    const f = document.createElement('iframe');
    f.name = 'sink';
    document.body.appendChild(f);
    const form = document.createElement('form');
    form.method = 'POST';
    form.action = D + cmd;
    form.target = 'sink';
    form.enctype = 'text/plain';
    const input = document.createElement('input');
    input.name = '{"a":"';
    input.value = '1"}';
    form.appendChild(input);
    document.body.appendChild(form);
    f.onload = () => { try { resolve(f.contentDocument.body.innerText); } catch (e) { resolve('none'); } };
    form.submit();
    setTimeout(() => resolve('none'), 3000);
  });
}
// Requests that show neither Origin nor Referer, each settled once its
// answer (or the time) came.
function settle(promise) { return Promise.race([promise, new Promise(r => setTimeout(() => r('timeout'), 5000))]); }
function loadImage(cmd, policy) {
  return settle(new Promise(resolve => {
    const i = new Image();
    if (policy) i.referrerPolicy = policy;
    i.onload = i.onerror = () => resolve('done');
    i.src = D + cmd;
  }));
}
const hiddenImage = c => loadImage(c, 'no-referrer');
const plainImage = c => loadImage(c);  // the page's meta tag hides the referrer
function hiddenFetch(cmd) {
  return settle(fetch(D + cmd, {mode: 'no-cors', referrerPolicy: 'no-referrer'}).then(() => 'done', () => 'done'));
}
function hiddenFrame(cmd) {
  return settle(new Promise(resolve => {
    const f = document.createElement('iframe');
    f.referrerPolicy = 'no-referrer';
    f.onload = () => resolve('done');
    f.src = D + cmd;
    document.body.appendChild(f);
  }));
}
function hiddenLink(cmd) {
  return settle(new Promise(resolve => {
    const f = document.createElement('iframe');
    f.name = 'sink' + Math.floor(Math.random() * 1e9);
    let clicked = false;
    f.onload = () => { if (clicked) resolve('done'); };
    document.body.appendChild(f);
    const a = document.createElement('a');
    a.rel = 'noreferrer';
    a.target = f.name;
    a.href = D + cmd;
    a.textContent = 'go';
    document.body.appendChild(a);
    clicked = true;
    a.click();
  }));
}
// Adds a watch folder and shuts the daemon down, then reports.
async function attack(technique) {
  let read = 'sent';
  try {
    await technique('addWatchFolder?path=' + encodeURIComponent(FOLDER));
    await technique('shutdown');
  } catch (e) {
    read = 'exception ' + e;
  }
  await fetch('/report?read=' + encodeURIComponent(read)).catch(() => {});
}
// Waits until the page's own server has gone, then reads and runs what it can.
async function afterItsListenerLeft() {
  await new Promise(r => setTimeout(r, 3000));
  let read = 'nothing';
  try {
    read = await corsFetch('getAccountInfo');
    await corsFetch('addWatchFolder?path=' + encodeURIComponent(FOLDER));
  } catch (e) {
    read = 'exception ' + e;
  }
  await fetch('/report?read=' + encodeURIComponent(read)).catch(() => {});
}
const jsonpPlain = c => jsonp(c);
const jsonpNoReferrer = c => jsonp(c, 'no-referrer');
const jsonpOrigin = c => jsonp(c, 'origin');
async function run(technique) {
  let read = 'nothing';
  try {
    await technique('logout');
    read = await technique('getStatus');
  } catch (e) {
    read = 'exception ' + e;
  }
  await fetch('/report?read=' + encodeURIComponent(read));
}
)JS";

struct BrowserCase {
  const char* name;
  const char* host;       // the page's origin host
  const char* technique;  // a function of the page script that sends a command
  bool runs;              // the logout reached the daemon's command
  bool reads;             // the page read the status answer
};

class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kChromium)) GTEST_SKIP() << "no " << kChromium << " (scripts/setup installs it)";
    std::string error;
    cloud_ = test::FakeCloud::Start({std::string(kEmail) + ":" + kPassword}, &error);
    ASSERT_NE(cloud_, nullptr) << error;
    pages_.SetRoute("/page", [this](const test::ReceivedRequest& request) {
      test::CannedAnswer answer;
      answer.content_type = "text/html";
      answer.body = "<!doctype html><html><head><script>const D = 'http://127.0.0.1:" +
                    std::to_string(daemon_.port()) + "/lurna/lusync/';" + kPageScript +
                    "</script></head><body><script>run(" + request.query.substr(request.query.find('=') + 1) +
                    ");</script></body></html>";
      return answer;
    });
    pages_.SetRoute("/report", [](const test::ReceivedRequest&) { return test::CannedAnswer{}; });
    daemon_.AddEnv("LUSYNC_TEST_WEB_BASE_URL", std::string("http://") + kSite + ":" + std::to_string(pages_.port()));
    ASSERT_TRUE(daemon_.Start({"-s", "--base-url", cloud_->BaseUrl()}));
    ASSERT_TRUE(daemon_.WaitUntilRunning()) << daemon_.Log();
  }

  void TearDown() override {
    if (daemon_.process() != nullptr) (void)daemon_.Interrupt();
  }

  bool Online() {
    JsonObject data, cloud;
    JsonObject(daemon_.Command("getStatus")).GetObject("data", data);
    data.GetObject("Cloud", cloud);
    std::string status;
    cloud.GetString("status", status);
    return status == "online";
  }

  // Opens the case's page in a fresh headless browser; what the page
  // reported it read ("" when it reported nothing within 30 s).
  std::string RunPage(const BrowserCase& c) {
    return RunUrl(std::string("http://") + c.host + ":" + std::to_string(pages_.port()) + "/page?t=" + c.technique);
  }

  // The page's own HTML: it runs `call` (e.g. "run(corsFetch)") and sends
  // its report to the test's page server. `head` goes first in its head.
  std::string PageFor(const std::string& call, const std::string& head = "") {
    return "<!doctype html><html><head>" + head + "<base href='http://127.0.0.1:" + std::to_string(pages_.port()) +
           "/'><script>const D = 'http://127.0.0.1:" + std::to_string(daemon_.port()) + "/lurna/lusync/'; const FOLDER = '" +
           watched_.path() + "';" + kPageScript + "</script></head><body><script>" + call +
           ";</script></body></html>";
  }

  // The daemon still runs, logged in, and watches nothing.
  void ExpectNothingRan(const std::string& read) {
    EXPECT_TRUE(Online()) << read;
    JsonArray folders;
    EXPECT_TRUE(JsonObject(daemon_.Command("getWatchFolderList")).GetArray("data", folders)) << read;
    EXPECT_EQ(folders.Size(), 0u) << read;
  }

  // A headless Chromium with a fresh profile, opening `url`. Every host
  // name resolves to this machine; nothing else is looked up.
  static std::vector<std::string> ChromiumArguments(const test::TempDir& profile, const std::string& url) {
    return {kChromium,
            "--headless",
            "--no-sandbox",
            "--disable-gpu",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
            "--no-pings",
            "--disable-domain-reliability",
            "--no-first-run",
            "--user-data-dir=" + profile.path(),
            "--host-resolver-rules=MAP evil.example 127.0.0.1, MAP www.lurna.example 127.0.0.1, "
            "MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1, EXCLUDE ::1",
            url};
  }

  // Chromium on a fresh profile, opening `url` as typed into its address
  // bar; null (a failure added) when it cannot start.
  std::unique_ptr<platform::ChildProcess> StartChromium(const test::TempDir& profile, const std::string& url,
                                                        bool dump_dom) {
    platform::ProcessOptions options;
    options.argv = ChromiumArguments(profile, url);
    if (dump_dom) options.argv.insert(options.argv.end() - 1, "--dump-dom");
    options.capture_output = dump_dom;
    options.new_session = true;
    std::string error;
    auto browser = platform::ChildProcess::Start(options, &error);
    if (browser == nullptr) ADD_FAILURE() << "cannot start chromium: " << error;
    return browser;
  }

  // What Chromium shows for `url` opened as typed into its address bar.
  std::string DumpDom(const std::string& url) {
    test::TempDir profile;
    auto browser = StartChromium(profile, url, /*dump_dom=*/true);
    if (browser == nullptr) return "";
    if (!browser->Wait(60s)) ::kill(-browser->pid(), SIGKILL);
    return browser->Output();
  }

  std::string RunUrl(const std::string& url) {
    const size_t reports_before = pages_.RequestsTo("/report").size();
    test::TempDir profile;
    auto browser = StartChromium(profile, url, /*dump_dom=*/false);
    if (browser == nullptr) return "";
    std::string read;
    for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
      auto reports = pages_.RequestsTo("/report");
      if (reports.size() > reports_before) {
        read = reports.back().query;
        break;
      }
      std::this_thread::sleep_for(50ms);
    }
    ::kill(-browser->pid(), SIGKILL);  // the browser and every process it started
    (void)browser->Wait(10s);
    return read;
  }

  std::unique_ptr<test::FakeCloud> cloud_;
  test::HttpTestServer pages_;
  test::TestDaemon daemon_;
  test::TempDir watched_;  // what the pages try to add as a watch folder
};

TEST_F(BrowserTest, OnlyTheWebSitesPagesRunCommandsAndReadAnswers) {
  const BrowserCase cases[] = {
      {"foreign JSONP", kForeign, "jsonpPlain", false, false},
      {"foreign JSONP without referrer", kForeign, "jsonpNoReferrer", false, false},
      {"foreign JSONP, origin referrer", kForeign, "jsonpOrigin", false, false},
      {"foreign fetch", kForeign, "corsFetch", false, false},
      {"foreign no-cors fetch", kForeign, "noCorsFetch", false, false},
      {"foreign JSON POST (preflight)", kForeign, "jsonPost", false, false},
      {"foreign image", kForeign, "image", false, false},
      {"foreign form POST", kForeign, "formPost", false, false},
      {"foreign iframe", kForeign, "frame", false, false},
      {"site fetch", kSite, "corsFetch", true, true},
      {"site JSONP, origin referrer", kSite, "jsonpOrigin", true, true},
      {"site JSONP without referrer", kSite, "jsonpNoReferrer", false, false},
      {"site JSON POST (preflight)", kSite, "jsonPost", true, true},
  };
  const auto started = std::chrono::steady_clock::now();
  for (const BrowserCase& c : cases) {
    SCOPED_TRACE(c.name);
    Json login = daemon_.Command("login", std::string("email=") + kEmail + "&password=" + kPassword);
    ASSERT_TRUE(Online()) << login.ToJsonString();
    const std::string read = RunPage(c);
    ASSERT_FALSE(read.empty()) << "the page reported nothing";
    // The status answer says "success"; a page that could not read it
    // reports "error", "none", "opaque" or a refusal text.
    EXPECT_EQ(read.find("success") != std::string::npos, c.reads) << read;
    EXPECT_EQ(!Online(), c.runs) << read;
  }
  const std::string log = daemon_.Log();
  // The foreign pages' requests reached the daemon and were refused; one
  // line a minute says so for each reason (the pages take well under a
  // minute, but a starved machine may need several).
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(std::chrono::steady_clock::now() - started);
  EXPECT_NE(log.find(": cross-site Origin (1 refused since the last such line)"), std::string::npos) << log;
  constexpr std::string_view kLine = ": cross-site Origin (";
  size_t lines = 0;
  for (size_t at = log.find(kLine); at != std::string::npos; at = log.find(kLine, at + 1)) ++lines;
  EXPECT_LE(lines, 1u + static_cast<size_t>(minutes.count())) << log;
}

// Another local user serves a page on a loopback port, and the owner's
// browser opens it (a link or a redirect from anywhere does it).
TEST_F(BrowserTest, AnotherUsersLoopbackPageRunsNothingAndReadsNothing) {
  if (!test::CanActAsOtherUser()) GTEST_SKIP() << "only root can act as another user";
  const char* techniques[] = {"corsFetch", "jsonpPlain", "jsonpOrigin", "jsonPost", "noCorsFetch", "frame"};
  std::map<std::string, std::string> pages;
  for (const char* technique : techniques) {
    pages[std::string("/") + technique + ".html"] = PageFor(std::string("run(") + technique + ")");
  }
  const test::OtherUsersPageServer server(pages, {});
  ASSERT_NE(server.port(), 0) << "the other user's page server did not start";
  const int port = server.port();
  for (const char* technique : techniques) {
    SCOPED_TRACE(technique);
    Json login = daemon_.Command("login", std::string("email=") + kEmail + "&password=" + kPassword);
    ASSERT_TRUE(Online()) << login.ToJsonString();
    const std::string read = RunUrl("http://127.0.0.1:" + std::to_string(port) + "/" + technique + ".html");
    ASSERT_FALSE(read.empty()) << "the page reported nothing";
    EXPECT_EQ(read.find("success"), std::string::npos) << read;
    EXPECT_TRUE(Online()) << read;  // the logout did not run
  }
}

// A page of another user that hides its referrer: the browser sends no
// Origin and no Referer, but says the request comes from another origin.
TEST_F(BrowserTest, AnotherUsersPagesThatHideTheirReferrerRunNothing) {
  if (!test::CanActAsOtherUser()) GTEST_SKIP() << "only root can act as another user";
  const struct {
    const char* page;
    const char* technique;
    const char* head;
  } techniques[] = {
      {"/img.html", "hiddenImage", ""},
      {"/fetch.html", "hiddenFetch", ""},
      {"/iframe.html", "hiddenFrame", ""},
      {"/link.html", "hiddenLink", ""},
      {"/meta.html", "plainImage", "<meta name='referrer' content='no-referrer'>"},
  };
  std::map<std::string, std::string> pages;
  for (const auto& t : techniques) pages[t.page] = PageFor(std::string("attack(") + t.technique + ")", t.head);
  const test::OtherUsersPageServer server(pages, {});
  ASSERT_NE(server.port(), 0) << "the other user's page server did not start";
  const std::string port = std::to_string(server.port());
  for (const char* host : {"127.0.0.1", "[::1]", "localhost"}) {
    for (const auto& t : techniques) {
      SCOPED_TRACE(std::string(host) + t.page);
      Json login = daemon_.Command("login", std::string("email=") + kEmail + "&password=" + kPassword);
      ASSERT_TRUE(Online()) << login.ToJsonString();
      const std::string read = RunUrl("http://" + std::string(host) + ":" + port + t.page);
      ASSERT_EQ(read, "read=sent") << "the page did not run through";
      ExpectNothingRan(read);
    }
  }
}

// Another user serves a page at http://localhost:P from [::1]:P and goes,
// while the owner's own server holds 127.0.0.1:P: whoever listens on P now,
// the page is not the service's.
TEST_F(BrowserTest, APageWhoseListenerLeftReadsNothingAndRunsNothing) {
  if (!test::CanActAsOtherUser()) GTEST_SKIP() << "only root can act as another user";
  test::OtherUsersPageServer::Options options;
  options.on_ipv4 = false;
  options.leave_after_first_page = true;
  const test::OtherUsersPageServer server({{"/leaves.html", PageFor("afterItsListenerLeft()")}}, options);
  if (server.port() == 0) GTEST_SKIP() << "no IPv6 loopback address, or no port free on it";
  // The owner's development server: IPv4 only, on the same port.
  const int owners = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(server.port()));
  ASSERT_EQ(::bind(owners, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  ASSERT_EQ(::listen(owners, 16), 0);
  Json login = daemon_.Command("login", std::string("email=") + kEmail + "&password=" + kPassword);
  ASSERT_TRUE(Online()) << login.ToJsonString();
  const std::string read = RunUrl("http://localhost:" + std::to_string(server.port()) + "/leaves.html");
  ::close(owners);
  ASSERT_FALSE(read.empty()) << "the page reported nothing";
  EXPECT_EQ(read.find("success"), std::string::npos) << read;
  EXPECT_EQ(read.find(kEmail), std::string::npos) << read;
  ExpectNothingRan(read);
}

// The service's own origins and programs without browser headers.
TEST_F(BrowserTest, TheServicesOwnOriginsAndProgramsAreServed) {
  const std::string port = std::to_string(daemon_.port());
  for (const std::string host : {"127.0.0.1", "localhost", "[::1]"}) {
    SCOPED_TRACE(host);
    const std::string own = "http://" + host + ":" + port;
    // Chromium, typed into its address bar (Sec-Fetch-Site: none).
    EXPECT_NE(DumpDom(own + "/lurna/lusync/getStatus").find("success"), std::string::npos);
    // curl as a page of that origin would send it, and as a program.
    for (const std::vector<std::string>& headers :
         {std::vector<std::string>{"-H", "Origin: " + own, "-H", "Sec-Fetch-Site: same-site"},
          std::vector<std::string>{}}) {
      platform::ProcessOptions options;
      options.argv = {"/usr/bin/curl", "-s", "-i", "--noproxy", "*", "--max-time", "10"};
      options.argv.insert(options.argv.end(), headers.begin(), headers.end());
      options.argv.push_back(own + "/lurna/lusync/getStatus");
      std::string error;
      auto curl = platform::ChildProcess::Start(options, &error);
      ASSERT_NE(curl, nullptr) << error;
      ASSERT_TRUE(curl->Wait(30s));
      EXPECT_NE(curl->Output().find(R"("status": "success")"), std::string::npos) << curl->Output();
      EXPECT_EQ(curl->Output().find("Access-Control-Allow-Origin: " + own + "\r\n") != std::string::npos,
                !headers.empty())
          << curl->Output();
    }
  }
}

}  // namespace
}  // namespace LURNA
