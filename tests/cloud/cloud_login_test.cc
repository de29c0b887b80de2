/*
 * Drives a real client against a fake cloud and checks each outcome from two sides: the HTTP
 * requests the cloud recorded, and the return codes, settings, log text and callbacks the client
 * produced. A test usually arranges a fault or a setting, calls the client, then compares whole
 * strings, so parameter order and JSON spacing count as behaviour. LogIn() forgets the requests
 * and events it causes, so tests that use it count from zero, while tests that call Login()
 * directly still see them. Some tests create a second client over the same settings store to play
 * a later start of the program.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "LuNetwork/http_client.h"
#include "cloud/cloud_settings.h"
#include "foundation/app_folders.h"
#include "foundation/logger.h"
#include "config/password_mask.h"
#include "cloud_fixture.h"
#include "foundation/machine_identity.h"
#include "foundation/password_scramble.h"
#include "foundation/request_handler.h"
#include "support/daemon_runner.h"
#include "support/captured_log.h"

namespace LURNA {
namespace {

using Lines = std::vector<std::string>;

class CloudLoginTest : public test::CloudFixture {
 protected:
  // The query of the only recorded request to `path`.
  static std::string OnlyQuery(const std::string& path) {
    // EXPECT, not ASSERT, because gtest's fatal assertions only compile in functions that return
    // void. With no request the result is an empty query; with several it is the first one's,
    // after the failure has been recorded.
    JsonArray requests = Cloud().Requests(path);
    EXPECT_EQ(requests.Size(), 1u) << path;
    JsonObject request;
    std::string query;
    if (requests.GetObject(0, request)) request.GetString("query", query);
    return query;
  }
  // With the default empty path this counts the requests to every path, which is how tests show
  // that a call sent nothing at all.
  static int RequestCount(const std::string& path = "") { return static_cast<int>(Cloud().Requests(path).Size()); }
  // What a later start of the program finds in the settings.
  void SaveAccountForRestart() {
    // Both values are needed: with the email alone a saved-account login is refused, as
    // SavedAccountLoginNeedsEmailAndPassword shows.
    client_->SaveEmail(kEmail);
    client_->SavePassword(kPassword);
  }
};

TEST_F(CloudLoginTest, LoginSendsThreeRequestsInOrderAndSavesTheAccount) {
  // A marker text: a successful login must leave the caller's error string as it was, not clear
  // it.
  std::string error = "untouched";
  ASSERT_EQ(client_->Login(kEmail, kPassword, &error), 0);
  EXPECT_EQ(error, "untouched");

  JsonArray requests = Cloud().Requests();
  // Fatal, because the loop below indexes three requests. The order matters too: the token from
  // the first answer is a parameter of the other two.
  ASSERT_EQ(requests.Size(), 3u) << requests.ToJsonString();
  const std::string token = client_->GetToken();
  ASSERT_EQ(token.size(), 40u);
  // The credentials travel in the POST body, where "@" is encoded as %40, and the query of that
  // request stays empty. The two GET requests carry the token in the query and have no body.
  const struct {
    const char* method;
    const char* path;
    std::string query;
    std::string body;
  } expected[] = {{"POST", "/api/getToken", "", "email=user%40example.com&password=secret"},
                  {"GET", "/api/account/get-account", "token=" + token, ""},
                  {"GET", "/api/getProfiles", "token=" + token, ""}};
  for (unsigned i = 0; i < 3; ++i) {
    JsonObject request(requests[i]);
    EXPECT_EQ(request["method"].AsString(), expected[i].method) << i;
    EXPECT_EQ(request["path"].AsString(), expected[i].path) << i;
    EXPECT_EQ(request["query"].AsString(), expected[i].query) << i;
    EXPECT_EQ(request["body"].AsString(), expected[i].body) << i;
  }

  EXPECT_TRUE(client_->IsLoggedIn());
  const AccountInfo account = client_->GetAccountInfo();
  EXPECT_EQ(account.email, kEmail);
  EXPECT_EQ(account.username, "user");
  ASSERT_EQ(account.profiles.size(), 1u);
  EXPECT_EQ(client_->GetActiveProfile().id, account.profiles[0].id);

  EXPECT_EQ(Setting(cloud_settings::kActiveToken), token);
  EXPECT_EQ(Setting(cloud_settings::kEmail), kEmail);
  // The stored password is the scrambled text. The next two checks show that the plain one is not
  // part of it and that the client can still turn it back into what the user typed.
  EXPECT_EQ(Setting(cloud_settings::kPassword), ScramblePassword(kPassword));
  EXPECT_EQ(Setting(cloud_settings::kPassword).find(kPassword), std::string::npos);
  EXPECT_EQ(client_->GetSavedPassword(), kPassword);
  EXPECT_EQ(Setting(cloud_settings::kLogin), "1");
  EXPECT_FALSE(HasSetting(cloud_settings::kDeauthorised));
  // The stored profile is parsed back instead of compared as text, so this check does not depend
  // on how the profile is laid out in the settings.
  ProfileInfo saved;
  EXPECT_TRUE(saved.FromJson(JsonObject(Json(Setting(cloud_settings::kActiveProfile)))));
  EXPECT_EQ(saved.id, account.profiles[0].id);

  JsonObject status;
  ASSERT_TRUE(client_->GetStatus(status));
  EXPECT_EQ(status.ToJsonString(), R"({ "status": "online", "has_login": true, "deauthorised": false, )"
                                   R"("username": "user", "email": "user@example.com" })");

  // The profile is active before the login is reported, with 0 as the previous id on a fresh
  // client. The listener has no profile line here; ProfileChangeReachesListenersOnAThreadOfItsOwn
  // starts RequestHandler first and does get one.
  const std::string profile = "profile 0 -> " + std::to_string(account.profiles[0].id);
  EXPECT_EQ(events_.Lines(), (Lines{"delegate: " + profile, "delegate: login ok", "listener: login ok"}));
}

TEST_F(CloudLoginTest, SecretsStayOutOfTheLog) {
  test::CapturedLog log;
  ASSERT_TRUE(LogIn());
  ASSERT_EQ(client_->SendHeartbeat("LURNA_WIN", "2.0.0"), 0);
  // Nothing is expected to listen on port 1, so the second heartbeat fails to connect with -2.
  // That brings the log lines of a failed request into the search as well.
  client_->SetApiBaseUrl("http://127.0.0.1:1/api");
  EXPECT_EQ(client_->SendHeartbeat("LURNA_WIN", "2.0.0"), -2);
  const std::string all = log.All();
  // The client is still logged in here, so the token is a real one. An empty token would fail this
  // check, since find("") returns 0, not npos.
  EXPECT_EQ(all.find(client_->GetToken()), std::string::npos) << all;
  EXPECT_EQ(all.find(kPassword), std::string::npos) << all;
}

TEST_F(CloudLoginTest, TraceOfALoginHoldsNoSecret) {
  const std::string trace_path = MakeLogFileName(GetLogsFolder(Logger::Instance().Name(), ""), "http_data");
  // Removes the text of earlier runs, so that the searches below see only what this test traced. A
  // missing file is no error for remove().
  std::filesystem::remove(trace_path);
  test::CapturedLog log;
  HttpClient::SetDefaultTrace(true);
  ASSERT_TRUE(LogIn());
  // Copied before Logout(), which empties the client's token; the search at the end needs the real
  // text.
  const std::string token = client_->GetToken();
  ASSERT_EQ(client_->SendHeartbeat("LURNA_WIN", "2.0.0"), 0);
  client_->Logout();
  // A login answer that is not JSON, with the token as a bare word. The
  // switch itself is set with the trace off: its request holds the words.
  HttpClient::SetDefaultTrace(false);
  JsonObject raw;
  // Without quotes and without a closing brace the answer cannot be parsed, so Login() gives -3,
  // and masking that looked only for quoted values would let both words through.
  raw.SetString("kind", "raw");
  raw.SetString("path", "/api/getToken");
  raw.SetString("body", R"({"status": "success", "data": tok-bare-123, "password": hunter2)");
  Cloud().SetFault(raw);
  HttpClient::SetDefaultTrace(true);
  EXPECT_EQ(client_->Login(kEmail, kPassword, nullptr), -3);
  HttpClient::SetDefaultTrace(false);

  const std::string trace = test::ReadFile(trace_path);
  // Shows that the trace was written and that masking took place. Without this check the searches
  // below would also pass on an empty trace; the "invalid data" check does the same for the log.
  EXPECT_NE(trace.find(R"("data": "***")"), std::string::npos) << trace;
  const std::string all = log.All() + trace;
  EXPECT_NE(log.All().find("invalid data"), std::string::npos) << log.All();
  for (const std::string& secret : {token, std::string(kPassword), std::string("tok-bare-123"), std::string("hunter2")}) {
    EXPECT_EQ(all.find(secret), std::string::npos) << secret << " in:\n" << all;
  }
}

// One row of the failure table: the fault to set up and the result to expect. The error text is
// checked in three places, the caller's string and the callbacks of delegate and listener.
struct FailureCase {
  const char* name;
  const char* fault;  // kind
  const char* path;   // of the fault
  int rc;
  const char* error;
  // Names the case in test listings.
  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

// WithParamInterface supplies GetParam(), and the fixture comes from CloudLoginTest, so every row
// gets a fresh client of its own.
class CloudLoginFailureTest : public CloudLoginTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CloudLoginFailureTest, ReportsOnceAndWritesNothing) {
  const FailureCase& c = GetParam();
  Cloud().SetFault(c.fault, c.path);
  std::string error;
  EXPECT_EQ(client_->Login(kEmail, kPassword, &error), c.rc);
  EXPECT_EQ(error, c.error);
  EXPECT_FALSE(client_->IsLoggedIn());
  JsonObject status;
  client_->GetStatus(status);
  EXPECT_EQ(status["status"].AsString(), "offline");
  // The rows that fail at get-account have already received a token, so these checks also fix an
  // order: nothing may be stored until the account has been read.
  EXPECT_FALSE(HasSetting(cloud_settings::kEmail));
  EXPECT_FALSE(HasSetting(cloud_settings::kPassword));
  EXPECT_FALSE(HasSetting(cloud_settings::kActiveToken));
  // Compares the whole log: one failure line each, the delegate first, and no profile line.
  EXPECT_EQ(events_.Lines(),
            (Lines{std::string("delegate: login fail ") + c.error, std::string("listener: login fail ") + c.error}));
}

// The failing step decides the code. "http500" on getToken gives -3 and "invalid_data", but on
// get-account it gives -10 and "invalid_token", the same as a refusal there. Only a refused token
// request passes on the service's own text, here "error_fault". A failure of getProfiles has no
// row because it does not fail the login; ProfileFetchFailureKeepsTheAccountProfiles covers it.
// The lambda supplies the test name suffix, which gtest requires to be unique and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, CloudLoginFailureTest,
    ::testing::Values(FailureCase{"Refused", "status", "/api/getToken", -4, "error_fault"},
                      FailureCase{"NotJson", "non_json", "/api/getToken", -3, "invalid_data"},
                      FailureCase{"ServerError", "http500", "/api/getToken", -3, "invalid_data"},
                      FailureCase{"NoToken", "no_data", "/api/getToken", -10, "missing_token"},
                      FailureCase{"AccountRefused", "status", "/api/account/get-account", -10, "invalid_token"},
                      FailureCase{"AccountUnreadable", "http500", "/api/account/get-account", -10, "invalid_token"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(CloudLoginTest, WrongPasswordGivesTheServiceText) {
  std::string error;
  EXPECT_EQ(client_->Login(kEmail, "wrong", &error), -4);
  EXPECT_EQ(error, "error_invalid_login");
  // The login ends at the refused token request; neither the account nor the profiles are asked
  // for.
  EXPECT_EQ(RequestCount(), 1);
}

TEST_F(CloudLoginTest, UnreachableServiceIsAnUnknownError) {
  client_->SetApiBaseUrl("http://127.0.0.1:1/api");
  std::string error;
  EXPECT_EQ(client_->Login(kEmail, kPassword, &error), -2);
  EXPECT_EQ(error, "unknown_error");
}

TEST_F(CloudLoginTest, ProfileFetchFailureKeepsTheAccountProfiles) {
  // The account answer already brought one profile. The refused list must not replace it, and the
  // login still succeeds, with only a log line to tell of it.
  Cloud().SetFault("status", "/api/getProfiles");
  test::CapturedLog log;
  ASSERT_EQ(client_->Login(kEmail, kPassword, nullptr), 0);
  EXPECT_EQ(client_->GetAccountInfo().profiles.size(), 1u);
  EXPECT_TRUE(log.Contains("[Error] cannot get profiles from LuCloud!"));
}

TEST_F(CloudLoginTest, SecondLoginIsRefusedWithoutAnything) {
  ASSERT_TRUE(LogIn());
  const std::string token = client_->GetToken();
  std::string error;
  EXPECT_EQ(client_->Login(kEmail, kPassword, &error), -11);
  EXPECT_EQ(error, "error_already_login");
  EXPECT_EQ(client_->GetToken(), token);
  // LogIn() forgot its own requests and events, so 0 and an empty log mean that the refused call
  // neither contacted the service nor told anyone. The token from the first login stays in use.
  EXPECT_EQ(RequestCount(), 0);
  EXPECT_TRUE(events_.Lines().empty());
}

TEST_F(CloudLoginTest, ConcurrentLoginsRunOneAfterTheOther) {
  // The token request stalls long enough for the second login to arrive
  // while the first one holds the login.
  JsonObject stall;
  stall.SetString("kind", "stall");
  stall.SetString("path", "/api/getToken");
  stall.SetDouble("seconds", 0.5);
  Cloud().SetFault(stall);
  // Starts at 1, which is neither of the expected codes, so a thread that never stored its result
  // would be noticed.
  int results[2] = {1, 1};
  std::string errors[2];
  std::thread first([&] { results[0] = client_->Login(kEmail, kPassword, &errors[0]); });
  // The second thread starts only once the first token request is on record, which settles which
  // of the two logins wins.
  ASSERT_EQ(Cloud().Requests("/api/getToken", 1).Size(), 1u);
  std::thread second([&] { results[1] = client_->Login(kEmail, kPassword, &errors[1]); });
  // Each thread writes its own array elements, and joining both makes those writes visible here
  // without a lock.
  first.join();
  second.join();
  EXPECT_EQ(results[0], 0);
  EXPECT_EQ(results[1], -11);
  EXPECT_EQ(errors[1], "error_already_login");
  // The second login waits for the first and then finds the client logged in. It is refused with
  // -11 before sending a token request of its own.
  EXPECT_EQ(RequestCount("/api/getToken"), 1);
  int logins = 0;
  for (const std::string& line : events_.Lines()) logins += line == "delegate: login ok";
  EXPECT_EQ(logins, 1);
}

// A heartbeat worker that sends as soon as it sees the token, while the
// cloud delays the profile list: the first heartbeat of every login must
// carry the active profile.
TEST_F(CloudLoginTest, FirstHeartbeatAfterALoginCarriesTheProfile) {
  // Several rounds, because the order of the two threads differs from run to run. Logout() at the
  // end of each round is needed, or the next Login() would be refused with -11.
  for (int round = 0; round < 5; ++round) {
    JsonObject stall;
    stall.SetString("kind", "stall");
    stall.SetString("path", "/api/getProfiles");
    stall.SetDouble("seconds", 0.2);
    Cloud().SetFault(stall);
    // Drops the heartbeats of earlier rounds, so that beats[0] below is the first one of this
    // round.
    Cloud().ClearRequests();
    // Lets the spinning thread end when the login fails; otherwise join() would wait for a login
    // that never comes. It is atomic because both threads use it while running.
    std::atomic<bool> login_failed{false};
    int seen_profile = 0;
    // Sends as soon as the client says it is logged in: during the login
    // when the thread gets there in time, on a loaded machine maybe after it.
    std::thread heartbeat([&] {
      while (!client_->IsLoggedIn()) {
        if (login_failed) return;
      }
      // Read right after IsLoggedIn() turns true. The variable starts at 0, so a value above 0
      // shows that the profile was already active by then, not just that the heartbeat had one.
      seen_profile = client_->GetActiveProfile().id;
      EXPECT_EQ(client_->SendHeartbeat("LURNA_WIN", "2.0.0"), 0) << "round " << round;
    });
    const int login = client_->Login(kEmail, kPassword, nullptr);
    if (login != 0) login_failed = true;
    EXPECT_EQ(login, 0) << "round " << round;
    heartbeat.join();
    EXPECT_GT(seen_profile, 0) << "round " << round;
    JsonArray beats = Cloud().Requests("/api/device/heartbeat");
    ASSERT_GE(beats.Size(), 1u) << "round " << round;
    JsonObject first(beats[0]);
    EXPECT_NE(first["body"].AsString().find("profile_id=" + std::to_string(client_->GetActiveProfile().id)),
              std::string::npos)
        << "round " << round << ": " << first["body"].AsString();
    client_->Logout();
  }
}

TEST_F(CloudLoginTest, SavedActiveProfileIsRestoredForItsAccountOnly) {
  JsonObject desc;
  desc.SetString("email", "two@example.com");
  desc.SetString("password", "pw");
  // Two profiles are needed to tell a restored choice from the default: the second is saved, while
  // the first is what a login falls back to.
  desc.SetStringList("profiles", {"first", "second"});
  const JsonObject created = Cloud().CreateAccount(desc);
  const AccountInfo account(created);
  ASSERT_EQ(account.profiles.size(), 2u);
  const ProfileInfo second = account.profiles[1];

  // The saved profile counts only if both its account id and its profile id match. With another
  // account id (id + 100) the login silently takes the first profile; with the right account but
  // the unknown profile 99999 it also takes the first, and logs a warning.
  const struct {
    const char* name;
    int account_id;
    int profile_id;
    int expected;
    bool warns;
  } cases[] = {{"SameAccount", account.id, second.id, second.id, false},
               {"OtherAccount", account.id + 100, second.id, account.profiles[0].id, false},
               {"GoneProfile", account.id, 99999, account.profiles[0].id, true}};
  for (const auto& c : cases) {
    ProfileInfo saved = second;
    saved.account_id = c.account_id;
    saved.id = c.profile_id;
    // Saved anew for each case, because a login writes its own active profile over the setting.
    client_->SaveActiveProfile(saved);
    test::CapturedLog log;
    ASSERT_EQ(client_->Login("two@example.com", "pw", nullptr), 0) << c.name;
    EXPECT_EQ(client_->GetActiveProfile().id, c.expected) << c.name;
    EXPECT_EQ(log.Contains("Profile 99999 doesn't exist in current account!"), c.warns) << c.name;
    client_->Logout();
  }
}

TEST_F(CloudLoginTest, ActiveProfileChangesOnlyToAnotherProfile) {
  ASSERT_TRUE(LogIn());
  const ProfileInfo active = client_->GetActiveProfile();
  // A marker that is no valid profile. Storing any profile would overwrite it, so finding it
  // unchanged shows that neither refused call, for the profile already active or for id 0, wrote
  // anything.
  SetSetting(cloud_settings::kActiveProfile, "kept");
  EXPECT_FALSE(client_->SetActiveProfile(active.id));
  EXPECT_FALSE(client_->SetActiveProfile(0));
  EXPECT_EQ(Setting(cloud_settings::kActiveProfile), "kept");
  EXPECT_TRUE(events_.Lines().empty());
}

TEST_F(CloudLoginTest, ProfileChangeReachesListenersOnAThreadOfItsOwn) {
  // Must run before the login, since the profile change happens inside it. Login() is called
  // directly because LogIn() would throw the awaited event away.
  ASSERT_TRUE(RequestHandler::Instance().Start(1));
  ASSERT_EQ(client_->Login(kEmail, kPassword, nullptr), 0);
  const std::string line = "listener: profile 0 -> " + std::to_string(client_->GetActiveProfile().id);
  EXPECT_TRUE(test::WaitFor(
      [&] {
        // Takes a copy on each poll, since another thread may be adding lines in the meantime. The
        // order relative to the other lines is left open.
        const Lines lines = events_.Lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
      },
      std::chrono::seconds(5)));
  // Waits for the detached thread, which uses the client.
  RequestHandler::Instance().Stop();
}

TEST_F(CloudLoginTest, SavedProfileKeepsNoThirdPartyToken) {
  ProfileInfo profile;
  profile.id = 3;
  profile.name = "p";
  // The last of the four values is the access token. Saving must drop both its value and its JSON
  // member, yet keep the rest, so "fb" can still be read back as the id.
  profile.external = {"fb", "u", "i", "secret-access"};
  client_->SaveActiveProfile(profile);
  const std::string stored = Setting(cloud_settings::kActiveProfile);
  EXPECT_EQ(stored.find("secret-access"), std::string::npos) << stored;
  EXPECT_EQ(stored.find("accessToken"), std::string::npos) << stored;
  EXPECT_EQ(client_->LoadActiveProfile().external.id, "fb");
}

TEST_F(CloudLoginTest, LogoutClearsTheLoginAndTellsDelegateFirst) {
  ASSERT_TRUE(LogIn());
  // Taken before the logout, which resets the id to -1 but leaves the email in the client's
  // account.
  const AccountInfo before = client_->GetAccountInfo();
  client_->Logout();
  EXPECT_FALSE(client_->IsLoggedIn());
  EXPECT_EQ(client_->GetToken(), "");
  const AccountInfo after = client_->GetAccountInfo();
  EXPECT_EQ(after.id, -1);
  EXPECT_EQ(after.email, before.email);
  EXPECT_EQ(client_->GetActiveProfile().id, -1);
  EXPECT_EQ(Setting(cloud_settings::kLogin), "0");
  // Setting() also gives "" for a missing key, so this holds whether the token is blanked or
  // removed. The email stays stored, unlike after Deauthorise().
  EXPECT_EQ(Setting(cloud_settings::kActiveToken), "");
  EXPECT_EQ(Setting(cloud_settings::kEmail), kEmail);
  EXPECT_EQ(events_.Lines(), (Lines{"delegate: logout", "listener: logout"}));
  JsonObject status;
  client_->GetStatus(status);
  EXPECT_EQ(status.ToJsonString(), R"({ "status": "offline", "has_login": false, "deauthorised": false })");
}

TEST_F(CloudLoginTest, DeauthoriseForgetsTheAccountUntilTheNextLogin) {
  ASSERT_TRUE(LogIn());
  // Gives the loop below a stored username whose removal it can check.
  client_->SaveUsername("user");
  client_->Deauthorise();
  for (const char* key : {cloud_settings::kEmail, cloud_settings::kPassword, cloud_settings::kUsername,
                          cloud_settings::kActiveProfile}) {
    EXPECT_FALSE(HasSetting(key)) << key;
  }
  EXPECT_EQ(Setting(cloud_settings::kDeauthorised), "true");
  EXPECT_TRUE(client_->IsDeauthorised());
  // Deauthorising includes a logout, reported first and to both. The deauthorised event itself is
  // expected from the listener only.
  EXPECT_EQ(events_.Lines(), (Lines{"delegate: logout", "listener: logout", "listener: deauthorised"}));

  // A later start sees the flag and does not log in, even with auto login.
  SaveAccountForRestart();
  // The account was saved again just before, so missing credentials cannot be the reason why this
  // client stays logged out; the flag alone has to stop it. An explicit login then lifts the flag.
  auto restarted = CloudManager::CreateForTest();
  Cloud().ClearRequests();
  ASSERT_TRUE(restarted->Initialize());
  EXPECT_TRUE(restarted->IsDeauthorised());
  EXPECT_FALSE(restarted->IsLoggedIn());
  EXPECT_EQ(RequestCount(), 0);

  ASSERT_EQ(restarted->Login(kEmail, kPassword, nullptr), 0);
  EXPECT_FALSE(HasSetting(cloud_settings::kDeauthorised));
  EXPECT_FALSE(restarted->IsDeauthorised());
  restarted->Stop();
}

TEST_F(CloudLoginTest, StartWithSavedAccountLogsInKnowingTheMachine) {
  // What the program does after a login: list this machine's transfers.
  struct ListingDelegate : CloudManagerDelegate {
    CloudManager* client = nullptr;
    void OnLoginFinished(bool success, const char*) override {
      std::vector<FileTransferInfo> transfers;
      // Calls back into the client from inside its own callback, so the login must not hold
      // anything that ListTransfers() waits for at that moment.
      if (success) client->ListTransfers(transfers);
    }
  } delegate;
  SaveAccountForRestart();
  auto restarted = CloudManager::CreateForTest();
  delegate.client = restarted.get();
  // Delegate and client pointer are in place before Initialize(), because that call starts the
  // login worker, which may report its result at once.
  restarted->SetDelegate(&delegate);
  ASSERT_TRUE(restarted->Initialize());
  // The login worker logs in in the background.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polls until the worker is done; the deadline keeps a stuck login from hanging the test run.
  while (restarted->IsLoginPending() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(restarted->IsLoggedIn());
  JsonObject status;
  restarted->GetStatus(status);
  EXPECT_EQ(status["status"].AsString(), "online");
  // The machine id must be known by the time the login is reported, or this query would lack it.
  EXPECT_EQ(OnlyQuery("/api/file-transfer/list"),
            "token=" + restarted->GetToken() + "&direction=1&machine_id=" + GetMachineId());
  restarted->Stop();
}

TEST_F(CloudLoginTest, SavedAccountLoginNeedsEmailAndPassword) {
  test::CapturedLog log;
  client_->SaveEmail(kEmail);
  EXPECT_FALSE(client_->LoginWithSavedAccount(false));
  EXPECT_TRUE(log.Contains("Missing previous login email / password!"));
  // A refused saved login is reported as a logout, not as a failed login.
  EXPECT_EQ(events_.Lines(), (Lines{"delegate: logout", "listener: logout"}));
  client_->SavePassword(kPassword);
  EXPECT_TRUE(client_->LoginWithSavedAccount(false));
  EXPECT_TRUE(log.Contains("Logging in with previous account 'user@example.com' ..."));
}

TEST_F(CloudLoginTest, PasswordMaskSettingChangesTheStoredText) {
  // 287453952 is 0x11223300 in decimal, so both spellings give the same mask. The other rows fall
  // back to the default: 0x11223344 differs from the accepted value only in its low byte, "mask"
  // is no number, and 0x1122334400 does not fit in 32 bits.
  const struct {
    const char* mask;
    uint32_t used;
  } cases[] = {{"0x11223300", 0x11223300u}, {"287453952", 0x11223300u}, {"0x11223344", kDefaultPasswordMask},
               {"mask", kDefaultPasswordMask}, {"0x1122334400", kDefaultPasswordMask}};
  for (const auto& c : cases) {
    // The same client is used throughout, so a changed mask must take effect at the next
    // SavePassword(), without a restart.
    SetSetting(kPasswordMaskKey, c.mask);
    client_->SavePassword("pass phrase");
    EXPECT_EQ(Setting(cloud_settings::kPassword), ScramblePassword("pass phrase", c.used)) << c.mask;
    EXPECT_EQ(client_->GetSavedPassword(), "pass phrase") << c.mask;
  }
}

TEST_F(CloudLoginTest, InitializeWritesTheDefaultBaseUrlWhenNoneIsSet) {
  // An empty value counts as not set, both in the store here and when passed to SetApiBaseUrl()
  // below.
  SetSetting(cloud_settings::kApiBaseUrl, "");
  auto fresh = CloudManager::CreateForTest();
  fresh->SetAutoLogin(false);
  ASSERT_TRUE(fresh->Initialize());
  EXPECT_EQ(fresh->GetApiBaseUrl(), "https://api.lurna.example/api");
  EXPECT_EQ(Setting(cloud_settings::kApiBaseUrl), "https://api.lurna.example/api");
  EXPECT_EQ(fresh->GetWebBaseUrl(), "https://www.lurna.example");
  fresh->SetApiBaseUrl("");
  EXPECT_EQ(fresh->GetApiBaseUrl(), "https://api.lurna.example/api");
  fresh->SetWebBaseUrl("http://web.example");
  EXPECT_EQ(fresh->GetWebBaseUrl(), "http://web.example");
  EXPECT_EQ(Setting(cloud_settings::kWebBaseUrl), "http://web.example");
  JsonObject status;
  fresh->GetStatus(status);
  // "initialized" is the state before any login attempt; a logout or a failed login gives
  // "offline" instead.
  EXPECT_EQ(status["status"].AsString(), "initialized");
  fresh->Stop();
  fresh->GetStatus(status);
  EXPECT_EQ(status["status"].AsString(), "stopped");
}

// ---- accounts and profiles ----

TEST_F(CloudLoginTest, CreateAccountChecksItsInputAndPassesRefusals) {
  // The rows build on each other: the third creates the account that the fourth collides with,
  // which also shows that letter case does not make an address different. Empty input is refused
  // locally with -3 and no request. The last row gets the same text, "error_email", but from the
  // service, hence -4 and one request.
  const struct {
    const char* email;
    const char* password;
    int rc;
    const char* error;
    int requests;
  } cases[] = {{"", "pw", -3, "error_email", 0},
               {"new@example.com", "", -3, "error_pass", 0},
               {"new@example.com", "pw", 0, "", 1},
               {"NEW@example.com", "pw", -4, "error_email_exists", 1},
               {"not-an-address", "pw", -4, "error_email", 1}};
  for (const auto& c : cases) {
    Cloud().ClearRequests();
    std::string error;
    EXPECT_EQ(client_->CreateAccount(c.email, c.password, &error), c.rc) << c.email;
    EXPECT_EQ(error, c.error) << c.email;
    EXPECT_EQ(RequestCount("/api/createAccount"), c.requests) << c.email;
  }
  Cloud().ClearRequests();
  ASSERT_EQ(client_->CreateAccount("x+y@example.com", "p w", nullptr), 0);
  // A plus sign becomes %2B and a space %20, not "+". The login that follows shows that the
  // service decoded both to the same account.
  EXPECT_EQ(OnlyBody("/api/createAccount"), "email=x%2By%40example.com&password=p%20w");
  EXPECT_EQ(client_->Login("x+y@example.com", "p w", nullptr), 0);
}

TEST_F(CloudLoginTest, CreateProfileCodes) {
  // The empty name is checked before the login state: it gives -7 even though nobody is logged in,
  // while a valid name gives -1.
  EXPECT_EQ(client_->CreateProfile(""), -7);
  EXPECT_EQ(client_->CreateProfile("kids"), -1);
  EXPECT_EQ(RequestCount(), 0);
  ASSERT_TRUE(LogIn());

  const int id = client_->CreateProfile("kids & co");
  ASSERT_GT(id, 0);
  EXPECT_EQ(OnlyQuery("/api/createProfile"), "token=" + client_->GetToken() + "&name=kids%20%26%20co");
  // The new profile is appended to the account that the client holds, so it is visible without
  // another login.
  const AccountInfo account = client_->GetAccountInfo();
  ASSERT_EQ(account.profiles.size(), 2u);
  EXPECT_EQ(account.profiles[1].id, id);
  EXPECT_EQ(events_.Lines(), (Lines{"listener: created " + std::to_string(id)}));

  EXPECT_EQ(client_->CreateProfile("kids & co"), -4);
  EXPECT_EQ(client_->GetLastError(), "error_profile_exists");

  // -3 is an answer that is not JSON and -2 an HTTP error, whereas Login() gives -3 for both. -8
  // means that the status is missing or is not text, even if "data" looks like an id; -5 means
  // success without a usable id.
  const struct {
    const char* kind;
    const char* body;
    int rc;
  } cases[] = {{"non_json", "", -3}, {"http500", "", -2}, {"json", R"({"data": 5})", -8},
               {"json", R"({"status": 1, "data": 5})", -8}, {"json", R"({"status": "success", "data": {}})", -5}};
  for (const auto& c : cases) {
    JsonObject fault;
    fault.SetString("kind", c.kind);
    fault.SetString("path", "/api/createProfile");
    if (*c.body != '\0') fault.Set("body", Json(c.body));
    Cloud().SetFault(fault);
    EXPECT_EQ(client_->CreateProfile("other"), c.rc) << c.kind << " " << c.body;
  }
}

TEST_F(CloudLoginTest, AccountAnswerWithErrorMessageIsLogged) {
  test::CapturedLog log;
  AccountInfo account;
  EXPECT_FALSE(client_->GetAccountInfoFromLuCloud("no-such-token", account));
  EXPECT_TRUE(log.Contains("GetAccountInfoFromLuCloud got error message 'The token is not valid.'")) << log.All();
  // One element to begin with: a refused fetch must leave the caller's list alone, not empty it.
  std::vector<ProfileInfo> profiles(1);
  EXPECT_FALSE(client_->GetProfilesFromLuCloud("no-such-token", profiles));
  EXPECT_EQ(profiles.size(), 1u);
}

}  // namespace
}  // namespace LURNA
