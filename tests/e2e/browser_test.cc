// The local command service as a real browser (headless Chromium) meets it:
// pages of a foreign site and of the cloud's web site try every way a page
// can reach http://127.0.0.1 to log the daemon out and to read its status.
// Every host name resolves to this machine; nothing else is looked up.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "foundation/json.h"
#include "platform/child_process.h"
#include "support/fake_cloud.h"
#include "support/http_test_server.h"
#include "support/other_user.h"
#include "support/port_listener.h"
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

  // The page's own HTML: it sends its report to the test's page server.
  std::string PageFor(const std::string& technique) {
    return "<!doctype html><html><head><base href='http://127.0.0.1:" + std::to_string(pages_.port()) +
           "/'><script>const D = 'http://127.0.0.1:" + std::to_string(daemon_.port()) + "/lurna/lusync/';" +
           kPageScript + "</script></head><body><script>run(" + technique + ");</script></body></html>";
  }

  std::string RunUrl(const std::string& url) {
    const size_t reports_before = pages_.RequestsTo("/report").size();
    test::TempDir profile;
    platform::ProcessOptions options;
    options.argv = {kChromium,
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
                    "MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1",
                    url};
    options.capture_output = false;
    options.new_session = true;
    std::string error;
    auto browser = platform::ChildProcess::Start(options, &error);
    if (browser == nullptr) {
      ADD_FAILURE() << "cannot start chromium: " << error;
      return "";
    }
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
  test::TempDir folder;
  std::filesystem::permissions(folder.path(), std::filesystem::perms(0755));
  for (const char* technique : techniques) folder.WriteFile(std::string(technique) + ".html", PageFor(technique));
  int port = 0;
  {
    const test::HttpTestServer free_port;
    port = free_port.port();
  }
  const test::OtherUsersProcess server({"/usr/bin/python3", "-m", "http.server", std::to_string(port), "--bind",
                                        "127.0.0.1", "--directory", folder.path()});
  ASSERT_TRUE(server.started());
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       test::PortListener(port).empty() && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_FALSE(test::PortListener(port).empty()) << "the other user's page server did not start";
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

}  // namespace
}  // namespace LURNA
