// A second local user against the first user's daemon: from a child
// process running as uid 65534, every command, JSONP and a CORS preflight
// is refused with 403, and nothing runs: the settings, the account and the
// cloud see nothing of it.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/json.h"
#include "platform/child_process.h"
#include "support/fake_cloud.h"
#include "support/other_user.h"
#include "support/raw_http_client.h"
#include "support/test_daemon.h"

namespace LURNA {
namespace {

using namespace std::chrono_literals;

constexpr char kEmail[] = "anna@example.com";
constexpr char kPassword[] = "s3cret-Pa55";
constexpr char kOtherEmail[] = "mallory@example.com";
constexpr char kForbidden[] = "HTTP/1.1 403 Forbidden\r\nCache: no-cache\r\nContent-Type: text/plain\r\n\r\nForbidden\n";
constexpr char kSubtitles[] = "com.lurna.player.subtitles-lang";

std::string Text(const Json& answer, const std::string& key) {
  std::string value;
  JsonObject(answer).GetString(key, value);
  return value;
}

// The cloud requests other than the heartbeat, which goes on by itself.
std::vector<std::string> CloudCalls(test::FakeCloud& cloud) {
  std::vector<std::string> calls;
  JsonArray requests = cloud.Requests();
  for (unsigned i = 0; i < requests.Size(); ++i) {
    std::string path;
    JsonObject request;
    requests.GetObject(i, request);
    request.GetString("path", path);
    if (path.find("heartbeat") == std::string::npos) calls.push_back(path);
  }
  return calls;
}

TEST(OtherUserDaemonTest, EveryCommandOfAnotherUserIsRefusedAndRunsNothing) {
  if (!test::CanActAsOtherUser()) GTEST_SKIP() << "only root can act as another user";
  std::string error;
  auto cloud = test::FakeCloud::Start(
      {std::string(kEmail) + ":" + kPassword, std::string(kOtherEmail) + ":other-pass"}, &error);
  ASSERT_NE(cloud, nullptr) << error;
  test::TempDir folder;
  const std::string media = folder.WriteFile("private/film.mkv", "not for mallory");
  test::TestDaemon daemon;
  ASSERT_TRUE(daemon.Start({"-s", "--debug", "--base-url", cloud->BaseUrl()}));
  ASSERT_TRUE(daemon.WaitUntilRunning()) << daemon.Log();
  ASSERT_NE(daemon.LogInAndWaitForLibrary(kEmail, kPassword), "") << daemon.Log();
  EXPECT_EQ(Text(daemon.Command("setSettings", std::string("key=") + kSubtitles + "&value=deu"), "status"),
            "success");
  // The library's first look at the transfers after the login; the next
  // one is 30 s away.
  ASSERT_GE(cloud->Requests("/api/file-transfer/list", 1).Size(), 1u);
  cloud->ClearRequests();

  const std::string head = " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  auto get = [&](const std::string& target) { return "GET /lurna/lusync/" + target + head + "\r\n"; };
  const std::string body = std::string(R"({"key": ")") + kSubtitles + R"(", "value": "fra"})";
  const std::vector<std::string> requests = {
      // The whole command table, with parameters that would do harm.
      get("shutdown"),
      get("getStatus"),
      get("addWatchFolder?path=" + folder.path()),
      get("scanWatchFolder?path=" + folder.path()),
      get("getWatchFolderList"),
      get("removeWatchFolder?path=" + folder.path()),
      get(std::string("login?email=") + kOtherEmail + "&password=other-pass"),
      get("logout"),
      get("deauthorise"),
      get("getAccountInfo"),
      get("getRecentSyncedFiles"),
      get("getRecentSynced"),
      get("getUploadingFiles"),
      get("getSettings?key=com.lurna.account.email"),
      get(std::string("setSettings?key=") + kSubtitles + "&value=fra"),
      get("createAccount?email=eve@example.com&password=x&name=Eve"),
      get("createProfile?name=mallory"),
      get("removeUpload?id=1"),
      get("addMediaFile?path=" + media),
      get("getWatchFolderStatus"),
      get("checkForUpdates"),
      get("addTransfer?direction=1&media_file_id=1"),
      get("listTransfers"),
      // Other forms of the same.
      "POST /lurna/lusync/setSettings" + head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
      "DELETE /lurna/lusync/logout" + head + "\r\n",
      "GET /lurna/lusync/getAccountInfo?jsoncallback=cb" + head + "Referer: http://localhost:3000/\r\n\r\n",
      "OPTIONS /lurna/lusync/setSettings" + head +
          "Origin: http://localhost:3000\r\nAccess-Control-Request-Method: POST\r\n\r\n",
  };
  ASSERT_EQ(requests.size(), 23u + 4u);
  const auto answers = test::ExchangeAsOtherUser(daemon.port(), requests);
  ASSERT_TRUE(answers);
  // Each connection is reset as it is accepted: no answer, nothing read.
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ((*answers)[i], "") << requests[i].substr(0, requests[i].find(" HTTP/"));
  }

  // Nothing ran: still running, logged in to the same account, the setting
  // and the watch folders as they were, and the cloud saw nothing.
  const Json status = daemon.Command("getStatus");
  EXPECT_EQ(Text(status, "status"), "success");
  JsonObject data;
  JsonObject(daemon.Command("getSettings", "key=com.lurna.account.email")).GetObject("data", data);
  EXPECT_EQ(Text(data, "value"), kEmail);
  EXPECT_EQ(daemon.Setting(kSubtitles), "deu");
  JsonArray folders;
  ASSERT_TRUE(JsonObject(daemon.Command("getWatchFolderList")).GetArray("data", folders));
  EXPECT_EQ(folders.Size(), 0u);
  EXPECT_EQ(CloudCalls(*cloud), std::vector<std::string>{});
  // One warning for the lot, naming the user.
  const std::string log = daemon.Log();
  size_t warnings = 0;
  for (size_t at = log.find("Refused requests of user 65534"); at != std::string::npos;
       at = log.find("Refused requests of user 65534", at + 1)) {
    ++warnings;
  }
  EXPECT_EQ(warnings, 1u) << log;
  ASSERT_TRUE(daemon.Interrupt());
}

// "localhost" of the daemon's port may lead to ::1: nobody else may listen
// there, and the own user is served there.
TEST(OtherUserDaemonTest, NobodyElseHoldsTheIpv6LoopbackOfThePort) {
  if (!test::CanActAsOtherUser()) GTEST_SKIP() << "only root can act as another user";
  std::string error;
  auto cloud = test::FakeCloud::Start({std::string(kEmail) + ":" + kPassword}, &error);
  ASSERT_NE(cloud, nullptr) << error;

  for (const bool daemon_mode : {false, true}) {
    SCOPED_TRACE(daemon_mode ? "daemon mode" : "standalone");
    const int port = test::FreeLoopbackPort();
    const test::OtherUsersListener other("::1", port);
    if (other.port() == 0) GTEST_SKIP() << "no IPv6 loopback address";
    test::TestDaemon daemon;
    daemon.ListenOn(port);
    std::vector<std::string> args = {"--base-url", cloud->BaseUrl()};
    if (!daemon_mode) args.insert(args.begin(), "-s");
    ASSERT_TRUE(daemon.Start(args));
    const auto status = daemon.Wait(30s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 1);
    EXPECT_EQ(daemon.process()->ErrorOutput(), "FATAL: cannot start http server!\n[HttpServer] cannot bind to [::1]:" +
                                                   std::to_string(port) +
                                                   ": 98 (Address already in use)\nERROR: Cannot initialize LuService!\n");
  }

  // A running daemon holds [::1] of its port and answers the own user on
  // every loopback address.
  test::TestDaemon daemon;
  ASSERT_TRUE(daemon.Start({"-s", "--base-url", cloud->BaseUrl()}));
  ASSERT_TRUE(daemon.WaitUntilRunning()) << daemon.Log();
  EXPECT_EQ(test::OtherUsersListener("::1", daemon.port()).port(), 0);
  const std::string request = "GET /lurna/lusync/getStatus HTTP/1.1\r\nHost: localhost\r\n\r\n";
  for (const char* address : {"::1", "::ffff:127.0.0.1", "127.0.0.1"}) {
    EXPECT_NE(test::AnswerBody(test::RawHttpExchangeAt(address, daemon.port(), {request})).find(R"("status": "success")"),
              std::string::npos)
        << address;
  }
  ASSERT_TRUE(daemon.Interrupt());
}

// The "Max open files" soft and hard limits of a process, as its
// /proc/<pid>/limits shows them.
std::pair<std::string, std::string> OpenFilesLimits(int pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(limits, line)) {
    if (line.rfind("Max open files", 0) != 0) continue;
    std::istringstream fields(line.substr(sizeof "Max open files" - 1));
    std::string soft, hard;
    fields >> soft >> hard;
    return {soft, hard};
  }
  return {};
}

// The accept queue of each socket listening on `port`, by local address, as
// `ss` shows it (its Send-Q column).
std::vector<std::string> AcceptQueues(int port) {
  platform::ProcessOptions options;
  options.argv = {"ss", "-Hltn", "sport = :" + std::to_string(port)};
  options.search_path = true;
  std::string error;
  auto ss = platform::ChildProcess::Start(options, &error);
  if (ss == nullptr || !ss->Wait(std::chrono::seconds(10))) return {error};
  std::vector<std::string> queues;
  std::istringstream lines(ss->Output());
  std::string state, received, queue, local;
  while (lines >> state >> received >> queue >> local) {
    queues.push_back(local + " " + queue);
    std::string rest;
    std::getline(lines, rest);
  }
  return queues;
}

// Another user's flood waits in the accept queues until it is reset, and
// the relay holds two descriptors per connection: the daemon takes every
// descriptor it may and the largest queue the system allows.
TEST(OtherUserDaemonTest, TheDaemonTakesEveryDescriptorItMayAndTheLargestAcceptQueue) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  if (before.rlim_max != RLIM_INFINITY && before.rlim_max <= 256) GTEST_SKIP() << "the hard limit is too low";
  std::string error;
  auto cloud = test::FakeCloud::Start({std::string(kEmail) + ":" + kPassword}, &error);
  ASSERT_NE(cloud, nullptr) << error;
  test::TempDir folder;
  // The daemon starts with a soft limit under its hard one.
  rlimit lowered = before;
  lowered.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  test::TestDaemon daemon;
  const bool started = daemon.Start({"-s", "--base-url", cloud->BaseUrl()});
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
  ASSERT_TRUE(started);
  ASSERT_TRUE(daemon.WaitUntilRunning()) << daemon.Log();

  const auto [soft, hard] = OpenFilesLimits(daemon.process()->pid());
  EXPECT_NE(soft, "");
  EXPECT_EQ(soft, hard);

  std::ifstream somaxconn("/proc/sys/net/core/somaxconn");
  std::string largest;
  ASSERT_TRUE(somaxconn >> largest);
  std::vector<std::string> expected = {"127.0.0.1:" + std::to_string(daemon.port()) + " " + largest};
  if (test::RawHttpExchangeAt("::1", daemon.port(), {"GET /lurna/lusync/getStatus HTTP/1.1\r\n\r\n"}) != "") {
    expected.push_back("[::1]:" + std::to_string(daemon.port()) + " " + largest);
  }
  std::vector<std::string> queues = AcceptQueues(daemon.port());
  std::sort(queues.begin(), queues.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(queues, expected);
  ASSERT_TRUE(daemon.Interrupt());
}

}  // namespace
}  // namespace LURNA
