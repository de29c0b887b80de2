// The daemon against the fake cloud, driven through its local commands as a
// local program would drive it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "cloud/api_defaults.h"
#include "foundation/json.h"
#include "foundation/machine_identity.h"
#include "foundation/password_scramble.h"
#include "support/daemon_runner.h"
#include "support/fake_cloud.h"
#include "support/test_daemon.h"
#include "support/thread_helpers.h"

namespace LURNA {
namespace {

using namespace std::chrono_literals;

constexpr char kEmail[] = "anna@example.com";
constexpr char kPassword[] = "s3cret-Pa55";

std::string Text(const Json& answer, const std::string& key) {
  std::string value;
  JsonObject(answer).GetString(key, value);
  return value;
}

JsonObject Data(const Json& answer) {
  JsonObject data;
  JsonObject(answer).GetObject("data", data);
  return data;
}

class DaemonAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    cloud_ = test::FakeCloud::Start({std::string(kEmail) + ":" + kPassword}, &error);
    ASSERT_NE(cloud_, nullptr) << error;
  }

  void StartDaemon(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"-s", "--base-url", cloud_->BaseUrl()};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(daemon_.Start(args));
    ASSERT_TRUE(daemon_.WaitUntilRunning()) << daemon_.Log();
  }

  void StopDaemon() {
    auto status = daemon_.Interrupt();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0) << daemon_.Log();
  }

  Json Login(const std::string& query) { return daemon_.Command("login", query); }

  std::unique_ptr<test::FakeCloud> cloud_;
  test::TestDaemon daemon_;
};

TEST_F(DaemonAppTest, FreshStoreAnswersStatusLoggedOut) {
  StartDaemon();
  Json answer = daemon_.Command("getStatus");
  EXPECT_EQ(Text(answer, "status"), "success") << answer.ToJsonString();
  JsonObject data = Data(answer);
  EXPECT_EQ(Text(data, "version"), "1.0.12");
  EXPECT_EQ(Text(data, "build"), "36");
  EXPECT_NE(Text(data, "started"), "1970-01-01T00:00:00Z");
  int64_t running = -1;
  EXPECT_TRUE(data.GetInt64("running_time", running));
  EXPECT_GE(running, 0);
  JsonObject cloud;
  ASSERT_TRUE(data.GetObject("Cloud", cloud)) << answer.ToJsonString();
  EXPECT_EQ(Text(cloud, "status"), "offline");
  bool has_login = true, deauthorised = false;
  cloud.GetBool("has_login", has_login);
  cloud.GetBool("deauthorised", deauthorised);
  EXPECT_FALSE(has_login);
  EXPECT_TRUE(deauthorised);
  // A fresh install sends no empty login to the cloud.
  EXPECT_EQ(cloud_->Requests("/api/getToken").Size(), 0u);
  EXPECT_TRUE(daemon_.Log().find("No saved account, skipping the login.") != std::string::npos);

  // Commands that need an account say so.
  JsonObject data_out = Data(daemon_.Command("getAccountInfo"));
  JsonObject urls;
  ASSERT_TRUE(data_out.GetObject("urls", urls));
  // The web base URL is the built-in one; no setting changes it.
  EXPECT_EQ(Text(urls, "base_url"), kDefaultWebBaseUrl);
  EXPECT_EQ(Text(urls, "account_details"), "#/account/");
  EXPECT_FALSE(data_out.HasKey("token"));
  JsonObject update = Data(daemon_.Command("checkForUpdates"));
  EXPECT_EQ(Text(update, "cloud_url"), std::string(kDefaultWebBaseUrl) + "/#/install");
  EXPECT_EQ(Text(update, "appcast_url"), "");
  EXPECT_EQ(Text(daemon_.Command("createProfile", "name=kids"), "error"), "not login!");
  // Handlers that build transfer URLs without being registered stay
  // unreachable, as does any name outside the command table.
  for (const char* command : {"getTransferUrl", "getS3Headers", "updateTransferStatus", "listTransfersOfFile",
                              "getWatchFolderTree"}) {
    EXPECT_EQ(Text(daemon_.Command(command, "fileTransferId=5&id=5"), "error"), "Command not found!") << command;
  }
  StopDaemon();
}

TEST_F(DaemonAppTest, LoginCommandsAndTheHeartbeat) {
  daemon_.AddEnv("LUSYNC_TEST_HEARTBEAT_SECONDS", "1");
  StartDaemon();
  struct Case {
    std::string query;
    std::string error;
  } refusals[] = {
      {"", "missing 'email' in parameter!"},
      {"email=&password=x", "missing 'email' in parameter!"},
      {"email=anna@example.com", "missing 'password' in parameter!"},
  };
  for (const auto& c : refusals) {
    Json answer = Login(c.query);
    EXPECT_EQ(Text(answer, "status"), "error") << c.query;
    EXPECT_EQ(Text(answer, "error"), c.error) << c.query;
  }
  Json wrong = Login("email=anna@example.com&password=wrong");
  EXPECT_EQ(Text(wrong, "status"), "error");
  EXPECT_FALSE(Text(wrong, "error").empty());

  // Upper-case letters in the e-mail are logged in lower-cased.
  Json ok = Login(std::string("email=Anna@Example.com&password=") + kPassword);
  ASSERT_EQ(Text(ok, "status"), "success") << ok.ToJsonString();
  JsonObject cloud;
  ASSERT_TRUE(Data(daemon_.Command("getStatus")).GetObject("Cloud", cloud));
  EXPECT_EQ(Text(cloud, "status"), "online");
  EXPECT_EQ(Text(cloud, "email"), kEmail);
  EXPECT_EQ(Text(cloud, "username"), "anna");

  JsonObject account = Data(daemon_.Command("getAccountInfo"));
  int id = 0;
  ASSERT_TRUE(account.GetInt("id", id));
  EXPECT_TRUE(std::filesystem::is_directory(daemon_.dir().Join("LURNA/Users/" + std::to_string(id))));
  EXPECT_FALSE(account.HasKey("token")) << Json(account).ToJsonString();
  EXPECT_EQ(Json(account).ToJsonString().find("accessToken"), std::string::npos);
  JsonObject urls;
  ASSERT_TRUE(account.GetObject("urls", urls));
  const std::string base = Text(urls, "base_url");
  EXPECT_EQ(base.rfind(std::string(kDefaultWebBaseUrl) + "?login_token=", 0), 0u) << base;
  EXPECT_NE(base.find("&login_profile_id="), std::string::npos) << base;
  EXPECT_EQ(base.back(), '/') << base;

  // The same account again succeeds whatever the password.
  EXPECT_EQ(Text(Login(std::string("email=") + kEmail + "&password=anything"), "status"), "success");
  EXPECT_EQ(cloud_->Requests("/api/getToken").Size(), 2u);  // the wrong one and the right one

  // Heartbeats arrive while logged in (every second here).
  EXPECT_GE(cloud_->Requests("/api/device/heartbeat", 2).Size(), 2u);

  EXPECT_EQ(Text(daemon_.Command("logout"), "status"), "success");
  ASSERT_TRUE(Data(daemon_.Command("getStatus")).GetObject("Cloud", cloud));
  EXPECT_EQ(Text(cloud, "status"), "offline");
  EXPECT_EQ(Text(daemon_.Command("createProfile", "name=kids"), "error"), "not login!");
  StopDaemon();
  // The account stays saved after a logout; the password only scrambled.
  EXPECT_EQ(daemon_.Setting("com.lurna.account.email"), kEmail);
  EXPECT_EQ(daemon_.Setting("com.lurna.account.password"), ScramblePassword(kPassword));
  EXPECT_EQ(daemon_.Setting("com.lurna.account.active.token"), "");
  EXPECT_EQ(daemon_.Log().find(kPassword), std::string::npos);
}

// libfaketime, which steps the daemon's wall clock when the test writes an
// offset ("-1h", "+1h") into its file, and leaves its steady clock alone.
constexpr char kFakeTimeLibrary[] = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";

// The seconds between consecutive heartbeats, as the fake cloud (on the real
// clock) received them.
std::vector<double> HeartbeatGaps(test::FakeCloud& cloud) {
  JsonArray beats = cloud.Requests("/api/device/heartbeat");
  std::vector<double> gaps;
  double last = 0;
  for (unsigned i = 0; i < beats.Size(); ++i) {
    double at = 0;
    JsonObject(beats[i]).GetDouble("time", at);
    if (i > 0) gaps.push_back(at - last);
    last = at;
  }
  return gaps;
}

// Seconds from the real clock to the time stamp of the daemon's last log
// line that holds `needle` (local time, as the log writes it).
std::optional<int64_t> LastStampOffset(const std::string& log, const std::string& needle) {
  const size_t at = log.rfind(needle);
  if (at == std::string::npos) return std::nullopt;
  const size_t begin = log.rfind("\n[", at);
  std::tm stamp{};
  if (strptime(log.c_str() + (begin == std::string::npos ? 0 : begin + 1), "[%Y-%m-%d %H:%M:%S]", &stamp) == nullptr) {
    return std::nullopt;
  }
  stamp.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&stamp)) - static_cast<int64_t>(std::time(nullptr));
}

// The wall clock stepped back an hour, then on two hours: heartbeats keep
// their pace throughout, on the daemon's steady clock (every 2 s here).
TEST_F(DaemonAppTest, TheHeartbeatKeepsItsPaceWhenTheWallClockSteps) {
  ASSERT_TRUE(std::filesystem::exists(kFakeTimeLibrary)) << "scripts/setup installs the faketime package";
  const std::string offset_file = daemon_.dir().Join("faketime");
  auto set_offset = [&](const std::string& offset) { std::ofstream(offset_file, std::ios::trunc) << offset << "\n"; };
  set_offset("+0");
  daemon_.AddEnv("LD_PRELOAD", kFakeTimeLibrary);
  // Under AddressSanitizer, whose runtime would otherwise insist on coming first.
  const char* asan = std::getenv("ASAN_OPTIONS");
  daemon_.AddEnv("ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0");
  daemon_.AddEnv("FAKETIME_TIMESTAMP_FILE", offset_file);
  daemon_.AddEnv("FAKETIME_NO_CACHE", "1");
  daemon_.AddEnv("FAKETIME_DONT_FAKE_MONOTONIC", "1");
  daemon_.AddEnv("LUSYNC_TEST_HEARTBEAT_SECONDS", "2");
  StartDaemon({"--debug"});
  ASSERT_EQ(Text(Login(std::string("email=") + kEmail + "&password=" + kPassword), "status"), "success");
  auto beats = [&] { return cloud_->Requests("/api/device/heartbeat").Size(); };
  auto await_beats = [&](size_t count) {
    return test::WaitUntil([&] { return beats() >= count; }, std::chrono::seconds(30), std::chrono::milliseconds(50));
  };
  ASSERT_TRUE(await_beats(3)) << daemon_.Log();

  set_offset("-1h");
  ASSERT_TRUE(await_beats(7)) << "heartbeats after the clock was set back\n" << daemon_.Log();
  const std::optional<int64_t> back = LastStampOffset(daemon_.Log(), "Sending heartbeat to lucloud");
  ASSERT_TRUE(back);
  EXPECT_NEAR(static_cast<double>(*back), -3600.0, 60.0) << "the daemon's wall clock was set back";

  set_offset("+1h");
  ASSERT_TRUE(await_beats(11)) << "heartbeats after the clock was set on\n" << daemon_.Log();
  const std::optional<int64_t> on = LastStampOffset(daemon_.Log(), "Sending heartbeat to lucloud");
  ASSERT_TRUE(on);
  EXPECT_NEAR(static_cast<double>(*on), 3600.0, 60.0) << "the daemon's wall clock was set on";

  for (double gap : HeartbeatGaps(*cloud_)) EXPECT_NEAR(gap, 2.0, 0.75) << "a heartbeat out of pace";
  StopDaemon();
}

// A cloud that forgot the session (as after its restart) is noticed at the
// next call: one WARN, and the daemon logs in again with the saved account;
// the new session is used from then on and getStatus reads online.
TEST_F(DaemonAppTest, ASessionTheCloudForgotIsRenewed) {
  daemon_.AddEnv("LUSYNC_TEST_HEARTBEAT_SECONDS", "1");
  StartDaemon();
  ASSERT_EQ(Text(Login(std::string("email=") + kEmail + "&password=" + kPassword), "status"), "success");
  const std::string old_token = daemon_.Setting("com.lurna.account.active.token");
  cloud_->ClearRequests();
  cloud_->AdminPost("tokens/clear", JsonObject());

  ASSERT_EQ(cloud_->Requests("/api/getToken", 1).Size(), 1u) << daemon_.Log();
  JsonObject cloud;
  ASSERT_TRUE(test::WaitUntil([&] {
    return Data(daemon_.Command("getStatus")).GetObject("Cloud", cloud) && Text(cloud, "status") == "online" &&
           daemon_.Setting("com.lurna.account.active.token") != old_token;
  })) << daemon_.Log();
  // The heartbeats go on with the new session.
  const size_t before = cloud_->Requests("/api/device/heartbeat").Size();
  JsonArray beats = cloud_->Requests("/api/device/heartbeat", static_cast<int>(before) + 2);
  ASSERT_GE(beats.Size(), before + 2);
  EXPECT_EQ(JsonObject(beats[beats.Size() - 1]).GetType("answer_status") == JsonType::kString
                ? JsonObject(beats[beats.Size() - 1])["answer_status"].AsString()
                : std::string(),
            "success");
  const std::string log = daemon_.Log();
  size_t warnings = 0;
  for (size_t at = log.find("no longer knows this session"); at != std::string::npos;
       at = log.find("no longer knows this session", at + 1)) {
    ++warnings;
  }
  EXPECT_EQ(warnings, 1u) << log;
  StopDaemon();
}

TEST_F(DaemonAppTest, AccountAndProfileCommands) {
  StartDaemon();
  EXPECT_EQ(Text(daemon_.Command("createAccount", "password=x"), "error"), "error_email");
  EXPECT_EQ(Text(daemon_.Command("createAccount", "email=new@example.com"), "error"), "error_pass");
  Json created = daemon_.Command("createAccount", "email=new@example.com&password=pw-new-1");
  ASSERT_EQ(Text(created, "status"), "success") << created.ToJsonString();
  EXPECT_EQ(Text(Data(created), "email"), "new@example.com");
  EXPECT_FALSE(Data(created).HasKey("token"));

  EXPECT_EQ(Text(daemon_.Command("createProfile"), "error"), "missing parameter 'name'!");
  EXPECT_EQ(Text(daemon_.Command("createProfile", "name="), "error"), "invalid profile name!");
  Json profile = daemon_.Command("createProfile", "name=kids");
  ASSERT_EQ(Text(profile, "status"), "success") << profile.ToJsonString();
  int profile_id = 0;
  EXPECT_TRUE(JsonObject(profile).GetInt("data", profile_id));
  EXPECT_GT(profile_id, 0);
  cloud_->SetFault("status", "/api/createProfile");
  Json refused = daemon_.Command("createProfile", "name=again");
  EXPECT_EQ(Text(refused, "error").rfind("Cannot create profile! (", 0), 0u) << refused.ToJsonString();

  JsonObject update = Data(daemon_.Command("checkForUpdates"));
  EXPECT_EQ(Text(update, "cloud_url").rfind(std::string(kDefaultWebBaseUrl) + "?login_token=", 0), 0u);
  EXPECT_NE(Text(update, "cloud_url").find("/#/install"), std::string::npos);

  EXPECT_EQ(Text(daemon_.Command("deauthorise"), "status"), "success");
  JsonObject cloud;
  ASSERT_TRUE(Data(daemon_.Command("getStatus")).GetObject("Cloud", cloud));
  bool deauthorised = false;
  cloud.GetBool("deauthorised", deauthorised);
  EXPECT_TRUE(deauthorised);
  StopDaemon();
  // Deauthorising forgets the saved account.
  for (const char* key : {"com.lurna.account.email", "com.lurna.account.password"}) {
    const std::string value = daemon_.Setting(key);
    EXPECT_TRUE(value.empty() || value == "<missing>") << key << " = " << value;
  }
}

TEST_F(DaemonAppTest, SavedAccountLogsInAtStartAndResetsTransfers) {
  StartDaemon();
  ASSERT_EQ(Text(Login(std::string("email=") + kEmail + "&password=" + kPassword), "status"), "success");
  StopDaemon();

  const std::string machine = GetMachineId();
  const std::string present = daemon_.dir().WriteFile("media/present.mkv", std::string(1000, 'x'));
  auto transfer = [&](const std::string& path, const std::string& status, int64_t loaded) {
    JsonObject desc;
    desc.SetString("email", kEmail);
    desc.SetString("machine_id", machine);
    desc.SetString("client_path", path);
    desc.SetString("status", status);
    desc.SetInt64("filesize", 1000);
    desc.SetInt64("bytes_loaded", loaded);
    int id = 0;
    cloud_->CreateTransfer(desc).GetInt("id", id);
    return id;
  };
  // Only transfers still waiting for their upload are reset: a missing file
  // cancels them, a short upload goes back to Pending; transfers the cloud
  // has taken further keep their state whatever became of the file.
  const std::string gone = daemon_.dir().Join("media/gone.mkv");
  struct Case {
    std::string path;
    const char* status;
    int64_t loaded;
    const char* reset_to;  // nullptr: left alone
    int id = 0;
  } cases[] = {
      {gone, "Pending", 0, "Cancelled"},     {gone, "Uploading", 10, "Cancelled"}, {gone, "Encoding", 1000, nullptr},
      {gone, "Complete", 1000, nullptr},     {gone, "Cancelled", 0, nullptr},     {gone, "Rejected", 0, nullptr},
      {present, "Uploading", 10, "Pending"}, {present, "Rejected", 0, nullptr},   {present, "Uploading", 1000, nullptr},
      {present, "Pending", 0, nullptr},
  };
  size_t resets = 0;
  for (Case& c : cases) {
    c.id = transfer(c.path, c.status, c.loaded);
    if (c.reset_to != nullptr) ++resets;
  }
  cloud_->ClearRequests();

  StartDaemon();
  EXPECT_EQ(cloud_->Requests("/api/getToken").Size(), 1u) << daemon_.Log();
  JsonArray updates = cloud_->Requests("/api/file-transfer/update-status", static_cast<int>(resets));
  std::map<std::string, std::string> status_by_id;
  // The reset's updates come first; after them the library's upload checker
  // may refuse the waiting transfers, whose files the library does not hold.
  for (unsigned i = 0; i < updates.Size() && i < resets; ++i) {
    JsonObject entry, params;
    updates.GetObject(i, entry);
    entry.GetObject("params", params);
    std::string id, status;
    params.GetString("id", id);
    params.GetString("status", status);
    status_by_id[id] = status;
  }
  EXPECT_EQ(status_by_id.size(), resets) << Json(updates).ToJsonString();
  for (const Case& c : cases) {
    const std::string id = std::to_string(c.id);
    if (c.reset_to != nullptr) {
      EXPECT_EQ(status_by_id[id], c.reset_to) << c.status << " " << c.path;
    } else {
      EXPECT_EQ(status_by_id.count(id), 0u) << c.status << " " << c.path;
    }
  }
  StopDaemon();
  // Nothing, the upload checker included, ever touched a finished transfer.
  updates = cloud_->Requests("/api/file-transfer/update-status");
  for (unsigned i = 0; i < updates.Size(); ++i) {
    JsonObject entry, params;
    updates.GetObject(i, entry);
    entry.GetObject("params", params);
    std::string id;
    params.GetString("id", id);
    for (const Case& c : cases) {
      if (std::string(c.status) != "Pending" && std::string(c.status) != "Uploading") {
        EXPECT_NE(id, std::to_string(c.id)) << c.status << " " << c.path;
      }
    }
  }
}

TEST_F(DaemonAppTest, UploadWorkerSettingNeverEndsTheStart) {
  struct Case {
    std::string value;
    int workers;
  } cases[] = {{"abc", 3}, {"0", 3}, {"999999999999999999999", 3}, {"500", 64}};
  for (const auto& c : cases) {
    daemon_.SetSetting("com.lurna.lusync.concurrent", c.value);
    // --concurrent 0 leaves the stored setting as it is.
    StartDaemon({"--concurrent", "0"});
    EXPECT_NE(daemon_.Log().find("Initializing UploadManager (workers: " + std::to_string(c.workers) + ") ..."),
              std::string::npos)
        << c.value << "\n"
        << daemon_.Log();
    StopDaemon();
  }
}

TEST_F(DaemonAppTest, BusyPortEndsTheStartCleanly) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  daemon_.ListenOn(ntohs(address.sin_port));

  ASSERT_TRUE(daemon_.Start({"-s", "--base-url", cloud_->BaseUrl()}));
  auto status = daemon_.Wait(60s);
  ::close(fd);
  ASSERT_TRUE(status);
  // A start that failed says so in its status, after the normal shutdown.
  EXPECT_EQ(status->code, 1);
  EXPECT_NE(daemon_.Log().find("ERROR: Cannot initialize LuService!"), std::string::npos) << daemon_.Log();
  EXPECT_EQ(daemon_.Log().find("LuSync is running"), std::string::npos);
  EXPECT_NE(daemon_.Log().find("LuSync shutdown gracefully!"), std::string::npos);
}

TEST_F(DaemonAppTest, ShutdownCommandEndsTheDaemon) {
  StartDaemon();
  EXPECT_EQ(Text(daemon_.Command("shutdown"), "status"), "success");
  auto status = daemon_.Wait(30s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
  EXPECT_NE(daemon_.Log().find("LuSync shutdown gracefully!"), std::string::npos);
}

}  // namespace
}  // namespace LURNA
