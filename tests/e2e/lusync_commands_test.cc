// The library, upload, transfer and settings commands of a running daemon,
// through real HTTP, against the fake cloud: one table of requests and the
// answers they must get.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <boost/regex.hpp>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/json.h"
#include "foundation/text_conversion.h"
#include "support/audio_files.h"
#include "support/fake_cloud.h"
#include "support/raw_http_client.h"
#include "support/test_daemon.h"

namespace LURNA {
namespace {

// SetUp registers this pair as the cloud's one account and LogIn sends the same pair, so both must
// use these constants. The row for the active profile also expects the name lena.
constexpr char kEmail[] = "lena@example.com";
constexpr char kPassword[] = "pw-Lena-1";

// The result of GetString is not looked at and value starts out empty, so it is the caller's
// comparison that notices a missing key.
std::string Text(const Json& answer, const std::string& key) {
  std::string value;
  JsonObject(answer).GetString(key, value);
  return value;
}

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again: with "a" to "aa", "aba" becomes "aabaa" and the loop ends. The searched text
// must not be empty, as it would match at every position without end.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// One request and the answer it must get. Rows run in table order against the same daemon, so a
// row may depend on what the rows before it changed.
struct CommandCase {
  const char* name;
  bool logged_in;        // the daemon is logged in for this case
  const char* command;
  std::string query;     // GET parameters, unless `body` is set
  // Null selects GET with the query; anything else selects POST, and the query is then ignored.
  // Placeholders are filled in before the text is parsed as JSON.
  const char* body;      // a JSON object sent by POST
  // The whole answer as JSON text, or, after "~", a regular expression the
  // answer's compact text must match; {api} stands for the API base URL,
  // {token} for the session token and {media} for the test's media folder
  // (also in the query and the body).
  std::string expected;
};

// The order of the rows is part of the test. Turning background video on succeeds, sending the
// same value again must give an error, and the read after that must still show "true". The
// subtitle language goes from "fre" to "", then five refused values follow, and the next read must
// still give "". Likewise the film has to be added before the rows that list it as synced. A new
// row belongs where the state it needs exists.
const std::vector<CommandCase>& Cases() {
  // Built on the first call and kept, so the returned reference stays valid for the whole run.
  static const std::vector<CommandCase> cases = {
      // Logged out: the account's commands say so, the others work.
      {"uploads need a login", false, "getUploadingFiles", "", nullptr,
       R"({"status": "error", "error": "Not login!"})"},
      {"removing an upload needs a login", false, "removeUpload", "id=4", nullptr,
       R"({"status": "error", "error": "Not login!"})"},
      {"transfer URL needs a login", false, "addTransfer", "direction=1&media_file_id=7", nullptr,
       R"({"status": "error", "error": "Not login!"})"},
      {"transfer list needs a login", false, "listTransfers", "", nullptr,
       R"({"status": "error", "error": "Not login!"})"},
      {"adding a watch folder needs a login", false, "addWatchFolder", "path={media}/watched", nullptr,
       R"({"status": "error", "error": "Not login!"})"},
      {"scanning needs a login", false, "scanWatchFolder", "path={media}/watched", nullptr,
       R"({"status": "error", "error": "Not login!"})"},
      {"the folder list needs a login", false, "getWatchFolderList", "", nullptr,
       R"({"status": "error", "error": "Not login!"})"},
      {"removing a watch folder needs a login", false, "removeWatchFolder", "path={media}/watched", nullptr,
       R"({"status": "error", "error": "Not login!"})"},
      {"import progress without a login", false, "getWatchFolderStatus", "", nullptr,
       R"({"status": "success", "data": {"total_media_files": 0, "processed_media_files": {"total": 0}, "unknown_media_files": 0}})"},
      {"recent files need a login", false, "getRecentSyncedFiles", "", nullptr,
       R"({"status": "error", "error": "Not login!"})"},
      {"recent items need a login", false, "getRecentSynced", "", nullptr,
       R"({"status": "error", "error": "Not login!"})"},
      {"adding a file needs a login", false, "addMediaFile", "path={media}/Holiday.2010.avi", nullptr,
       R"({"status": "error", "error": "Not login!"})"},
      {"subtitle language default", false, "getSettings", "key=com.lurna.player.subtitles-lang", nullptr,
       R"({"status": "success", "data": {"value": "eng"}})"},
      {"background video default", false, "getSettings", "key=com.lurna.player.bgvideo-enabled", nullptr,
       R"({"status": "success", "data": {"value": "false"}})"},
      // A machine that never logged in counts as deauthorised.
      {"deauthorised flag of a fresh install", false, "getSettings", "key=com.lurna.account.deauthorised", nullptr,
       R"({"status": "success", "data": {"value": "true"}})"},
      {"e-mail default", false, "getSettings", "key=com.lurna.account.email", nullptr,
       R"({"status": "success", "data": {"value": ""}})"},
      {"user name default", false, "getSettings", "key=com.lurna.account.username", nullptr,
       R"({"status": "success", "data": {"value": ""}})"},
      {"active profile default", false, "getSettings", "key=com.lurna.account.active.profile", nullptr,
       R"({"status": "success", "data": {"value": ""}})"},
      {"password is not readable", false, "getSettings", "key=com.lurna.account.password", nullptr,
       R"({"status": "error", "error": "Invalid key: com.lurna.account.password"})"},
      {"token is not readable", false, "getSettings", "key=com.lurna.account.active.token", nullptr,
       R"({"status": "error", "error": "Invalid key: com.lurna.account.active.token"})"},
      {"unknown key", false, "getSettings", "key=com.lurna.lusync.listening-port", nullptr,
       R"({"status": "error", "error": "Invalid key: com.lurna.lusync.listening-port"})"},
      {"reading without key", false, "getSettings", "", nullptr, R"({"status": "error", "error": "Internal error!"})"},
      {"writing without key", false, "setSettings", "value=true", nullptr,
       R"({"status": "error", "error": "Internal error!"})"},
      {"e-mail is not writable", false, "setSettings", "key=com.lurna.account.email&value=x@example.com", nullptr,
       R"({"status": "error", "error": "Invalid key: com.lurna.account.email"})"},
      {"background video on", false, "setSettings", "key=com.lurna.player.bgvideo-enabled&value=true", nullptr,
       R"({"status": "success"})"},
      {"the same value again", false, "setSettings", "key=com.lurna.player.bgvideo-enabled&value=true", nullptr,
       R"({"status": "error"})"},
      {"background video read back", false, "getSettings", "key=com.lurna.player.bgvideo-enabled", nullptr,
       R"({"status": "success", "data": {"value": "true"}})"},
      {"subtitle language by POST", false, "setSettings", "",
       R"({"key": "com.lurna.player.subtitles-lang", "value": "fre"})", R"({"status": "success"})"},
      {"subtitle language read by POST", false, "getSettings", "", R"({"key": "com.lurna.player.subtitles-lang"})",
       R"({"status": "success", "data": {"value": "fre"}})"},
      {"a missing value is empty", false, "setSettings", "key=com.lurna.player.subtitles-lang", nullptr,
       R"({"status": "success"})"},
      {"the empty value read back", false, "getSettings", "key=com.lurna.player.subtitles-lang", nullptr,
       R"({"status": "success", "data": {"value": ""}})"},
      // Settings stay text: valid UTF-8 without NUL, or nothing changes.
      {"a value that is not UTF-8", false, "setSettings", "key=com.lurna.player.subtitles-lang&value=%ff%fe%00",
       nullptr, R"({"status": "error", "error": "Invalid value!"})"},
      {"bytes that are not UTF-8", false, "setSettings", "key=com.lurna.player.subtitles-lang&value=d%E9", nullptr,
       R"({"status": "error", "error": "Invalid value!"})"},
      {"a NUL inside the value", false, "setSettings", "key=com.lurna.player.subtitles-lang&value=en%00g", nullptr,
       R"({"status": "error", "error": "Invalid value!"})"},
      {"a number as the value", false, "setSettings", "", R"({"key": "com.lurna.player.subtitles-lang", "value": 5})",
       R"({"status": "error", "error": "Invalid value!"})"},
      {"an object as the value", false, "setSettings", "",
       R"({"key": "com.lurna.player.subtitles-lang", "value": {"a": "deu"}})",
       R"({"status": "error", "error": "Invalid value!"})"},
      {"nothing changed", false, "getSettings", "key=com.lurna.player.subtitles-lang", nullptr,
       R"({"status": "success", "data": {"value": ""}})"},
      {"a value in another script", false, "setSettings",
       "key=com.lurna.player.subtitles-lang&value=%E6%97%A5%E6%9C%AC", nullptr, R"({"status": "success"})"},
      {"read back in that script", false, "getSettings", "key=com.lurna.player.subtitles-lang", nullptr,
       "{\"status\": \"success\", \"data\": {\"value\": \"\xE6\x97\xA5\xE6\x9C\xAC\"}}"},

      // Logged in.
      {"the active profile", true, "getSettings", "key=com.lurna.account.active.profile", nullptr,
       R"(~\{ "status": "success", "data": \{ "value": "\{ \\"id\\": \d+, \\"account_id\\": \d+, \\"name\\": \\"lena\\", .*\}" \} \})"},
      {"watch folder without path", true, "addWatchFolder", "", nullptr,
       R"({"status": "error", "error": "Missing 'path' parameter!"})"},
      {"watch folder that is a file", true, "addWatchFolder", "path={media}/song.mp3", nullptr,
       R"({"status": "error", "error": "Invalid path!"})"},
      {"watch folder that is missing", true, "addWatchFolder", "path={media}/nowhere", nullptr,
       R"({"status": "error", "error": "Invalid path!"})"},
      {"watch folder", true, "addWatchFolder", "path={media}/watched", nullptr, R"({"status": "success"})"},
      {"the same watch folder again", true, "addWatchFolder", "path={media}/watched", nullptr,
       R"({"status": "error"})"},
      {"a folder inside it", true, "addWatchFolder", "", R"({"path": "{media}/watched/inner"})",
       R"({"status": "error"})"},
      {"the folder list", true, "getWatchFolderList", "", nullptr,
       R"(~\{ "status": "success", "data": \[ \{ "id": \d+, "path": "{media}/watched", .* \} \] \})"},
      {"import progress", true, "getWatchFolderStatus", "", nullptr,
       R"(~\{ "status": "success", "data": \{ "total_media_files": \d+, "processed_media_files": \{ "total": \d+ \}, "unknown_media_files": \d+ \} \})"},
      {"scan without path", true, "scanWatchFolder", "", nullptr, R"({"status": "error", "error": "Internal error!"})"},
      {"scan of a file", true, "scanWatchFolder", "path={media}/song.mp3", nullptr,
       R"({"status": "error", "error": "Invalid path!"})"},
      {"scan of any readable folder", true, "scanWatchFolder", "path={media}/other", nullptr,
       R"({"status": "success"})"},
      {"remove without path", true, "removeWatchFolder", "", nullptr,
       R"({"status": "error", "error": "Internal error!"})"},
      {"remove with an empty path", true, "removeWatchFolder", "path=", nullptr,
       R"({"status": "error", "error": "Internal error!"})"},
      {"remove an unwatched folder", true, "removeWatchFolder", "path={media}/other", nullptr,
       R"({"status": "success"})"},
      {"remove the watch folder", true, "removeWatchFolder", "path={media}/watched", nullptr,
       R"({"status": "success"})"},
      {"the folder list is empty again", true, "getWatchFolderList", "", nullptr,
       R"({"status": "success", "data": []})"},
      {"no synced files yet", true, "getRecentSyncedFiles", "", nullptr, R"({"status": "success", "data": []})"},
      {"nothing recent yet", true, "getRecentSynced", "", nullptr, R"({"status": "success", "data": []})"},
      {"adding without path", true, "addMediaFile", "", nullptr, R"({"status": "error", "error": "invalid path!"})"},
      {"adding a missing file", true, "addMediaFile", "path={media}/missing.avi", nullptr,
       R"({"status": "error", "error": "invalid path!"})"},
      {"adding a song", true, "addMediaFile", "path={media}/song.mp3", nullptr, R"({})"},
      {"adding a film", true, "addMediaFile", "path={media}/Holiday.2010.avi", nullptr,
       R"(~\{ "data": \{ "status": "success", "data": \{ "id": \d+, .*"filename": "Holiday\.2010\.avi".* \} \}, "status": "success" \})"},
      {"adding the film again", true, "addMediaFile", "", R"({"path": "{media}/Holiday.2010.avi"})", R"({})"},
      {"the film is synced", true, "getRecentSyncedFiles", "start=0&limit=5", nullptr,
       R"(~\{ "status": "success", "data": \[ \{ "id": 1, "filepath": "{media}\/Holiday\.2010\.avi", "synced": true, "synced_time": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ" \} \] \})"},
      {"synced files past the end", true, "getRecentSyncedFiles", "start=1&limit=5", nullptr,
       R"({"status": "success", "data": []})"},
      {"a single file is not a recent item", true, "getRecentSynced", "start=0&limit=0", nullptr,
       R"({"status": "success", "data": []})"},
      {"no uploads", true, "getUploadingFiles", "", nullptr,
       R"({"status": "success", "data": {"uploading": 0, "queued": 0, "workers": 3, "tasks": []}})"},
      {"upload id missing", true, "removeUpload", "", nullptr, R"({"status": "error", "error": "invalid 'id'!"})"},
      {"upload id 0", true, "removeUpload", "id=0", nullptr, R"({"status": "error", "error": "invalid 'id'!"})"},
      {"upload id -3", true, "removeUpload", "id=-3", nullptr, R"({"status": "error", "error": "invalid 'id'!"})"},
      {"upload id not a number", true, "removeUpload", "id=seven", nullptr,
       R"({"status": "error", "error": "invalid 'id'!"})"},
      {"unknown upload", true, "removeUpload", "id=12", nullptr, R"({"status": "success"})"},
      {"add transfer", true, "addTransfer", "direction=1&media_file_id=7", nullptr,
       R"({"status": "success", "data": {"cloud_url": "{api}/file-transfer/add?direction=1&media_file_id=7&token={token}"}})"},
      {"add transfer by POST", true, "addTransfer", "", R"({"direction": 0, "media_file_id": "42"})",
       R"({"status": "success", "data": {"cloud_url": "{api}/file-transfer/add?direction=0&media_file_id=42&token={token}"}})"},
      {"add transfer without direction", true, "addTransfer", "media_file_id=7", nullptr,
       R"({"status": "error", "error": "Internal error!"})"},
      {"add transfer with direction -1", true, "addTransfer", "direction=-1&media_file_id=7", nullptr,
       R"({"status": "error", "error": "Internal error!"})"},
      {"add transfer without file", true, "addTransfer", "direction=1", nullptr,
       R"({"status": "error", "error": "Internal error!"})"},
      {"add transfer of file 0", true, "addTransfer", "direction=1&media_file_id=0", nullptr,
       R"({"status": "error", "error": "Internal error!"})"},
      {"list transfers", true, "listTransfers", "", nullptr,
       R"({"status": "success", "data": {"cloud_url": "{api}/file-transfer/list?token={token}"}})"},
      {"list transfers filtered", true, "listTransfers", "direction=2&status=pending&machine_id=M1", nullptr,
       R"({"status": "success", "data": {"cloud_url": "{api}/file-transfer/list?machine_id=M1&status=pending&direction=2&token={token}"}})"},
      {"list transfers leaves empty and zero out", true, "listTransfers", "machine_id=&status=&direction=0", nullptr,
       R"({"status": "success", "data": {"cloud_url": "{api}/file-transfer/list?token={token}"}})"},
      // Values are encoded: a client's text cannot add parameters.
      {"list transfers encodes values", true, "listTransfers", "machine_id=a%26token%3Dx&status=up%20loading", nullptr,
       R"({"status": "success", "data": {"cloud_url": "{api}/file-transfer/list?machine_id=a%26token%3Dx&status=up%20loading&token={token}"}})"},
  };
  return cases;
}

// Each test gets a new fixture object, and with it its own cloud, daemon and media folder, so no
// settings or library rows carry over from one test to the next.
class LuSyncCommandsTest : public ::testing::Test {
 protected:
  // The order matters: the daemon takes the cloud's base URL as an argument, so the cloud must be
  // up first, and the media files are in place before any command can name them. A fatal failure
  // here skips the test body, but TearDown still runs.
  void SetUp() override {
    std::string error;
    // An account is written as e-mail and password joined by a colon. The error text is printed
    // only if no cloud comes back.
    cloud_ = test::FakeCloud::Start({std::string(kEmail) + ":" + kPassword}, &error);
    ASSERT_NE(cloud_, nullptr) << error;
    media_ = daemon_.dir().Join("media");
    // Both files are 4096 bytes of one repeated letter, so they hold no real audio or video. The
    // answers the table expects for them cannot rest on decoded media.
    daemon_.dir().WriteFile("media/Holiday.2010.avi", std::string(4096, 'v'));
    daemon_.dir().WriteFile("media/song.mp3", std::string(4096, 's'));
    // These empty files are here for their folders: watched, watched/inner and other are the paths
    // the table sends. The inner folder is needed for the row that adds a folder inside one
    // already watched.
    daemon_.dir().WriteFile("media/watched/inner/.keep", "");
    daemon_.dir().WriteFile("media/other/.keep", "");
    ASSERT_TRUE(daemon_.Start({"-s", "--base-url", cloud_->BaseUrl()}));
    // Commands go over HTTP, so no test may send one before the daemon is running. The log is
    // printed on failure because it is the main trace of a failed start.
    ASSERT_TRUE(daemon_.WaitUntilRunning()) << daemon_.Log();
  }

  // Expects a daemon that is still running, so a test that stops it to read the log must start it
  // again. The check of the exit code makes an orderly shutdown part of every test in this
  // fixture.
  void TearDown() override {
    auto status = daemon_.Interrupt();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0) << daemon_.Log();
  }

  // Logs in through the daemon, then takes the session token from the cloud's side, so the
  // expected URLs are built from what the cloud issued and not from what the daemon reports. The
  // assertions leave only this function, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
  void LogIn() {
    Json answer = daemon_.Command("login", std::string("email=") + kEmail + "&password=" + kPassword);
    ASSERT_EQ(Text(answer, "status"), "success") << answer.ToJsonString();
    // Index 0 is enough because the cloud was started with a single account.
    JsonArray accounts(cloud_->AdminGet("accounts"));
    JsonArray tokens;
    ASSERT_TRUE(JsonObject(accounts[0]).GetArray("tokens", tokens));
    // With a second token it would be unclear which one the daemon puts into its URLs, so exactly
    // one is required before it is stored.
    ASSERT_EQ(tokens.Size(), 1u);
    ASSERT_TRUE(tokens.GetString(0, token_));
  }

  // Placeholders are filled in here, at the last moment, because the token exists only after
  // LogIn.
  Json Send(const CommandCase& c) const {
    if (c.body != nullptr) return daemon_.PostCommand(c.command, JsonObject(Json(Substitute(c.body))));
    return daemon_.Command(c.command, Substitute(c.query));
  }

  // Works on its own copy, so the shared table keeps its placeholders. With a token of abc,
  // "list?token={token}" becomes "list?token=abc"; before LogIn the token is empty and the
  // placeholder just disappears. The media path goes into queries as it is, so it must not hold
  // characters with a meaning there, such as & or %.
  std::string Substitute(std::string text) const {
    ReplaceAll(text, "{api}", cloud_->BaseUrl());
    ReplaceAll(text, "{token}", token_);
    ReplaceAll(text, "{media}", media_);
    return text;
  }

  // Compares the compact text of the whole answer, so an additional or missing key fails the row
  // too. The failures are not fatal, so the rest of the table still runs.
  void Check(const CommandCase& c) const {
    std::string answer = Send(c).ToJsonString();
    if (c.expected.starts_with("~")) {
      // Patterns are written with plain slashes.
      ReplaceAll(answer, "\\/", "/");
      // Drops the "~", which only marks the row as a pattern.
      std::string pattern = c.expected.substr(1);
      // Puts a backslash before each character of the path other than ASCII letters, digits and
      // underscores, so that it matches only itself: "/tmp/t.1" becomes "\/tmp\/t\.1". This has to
      // come before Substitute, which would insert the path raw and let its dots match any
      // character. {media} is the only placeholder the pattern rows use; {api} and {token} would
      // go in unescaped.
      ReplaceAll(pattern, "{media}", boost::regex_replace(media_, boost::regex(R"([^A-Za-z0-9_])"), R"(\\$&)"));
      // regex_match must cover the answer from start to end, so a pattern has to spell out or skip
      // with ".*" everything around the part it is about.
      EXPECT_TRUE(boost::regex_match(answer, boost::regex(Substitute(pattern)))) << c.name << ": " << answer;
    } else {
      // The expected text is parsed and written out again, so the spacing used in the table does
      // not matter.
      EXPECT_EQ(answer, Json(Substitute(c.expected)).ToJsonString()) << c.name;
    }
  }

  // Declared before the daemon and therefore destroyed after it, so the cloud outlives the process
  // that was given its URL.
  std::unique_ptr<test::FakeCloud> cloud_;
  test::TestDaemon daemon_;
  // Empty until LogIn fills it.
  std::string token_;
  std::string media_;
};

// One daemon serves the whole table and is logged in once, at the first row that asks for it.
// Nothing logs out again, which is why the rows without a login have to come first.
TEST_F(LuSyncCommandsTest, EveryCaseGetsItsAnswer) {
  bool logged_in = false;
  for (const CommandCase& c : Cases()) {
    if (c.logged_in && !logged_in) {
      // A fatal failure inside LogIn would otherwise end only LogIn, and the remaining rows would
      // run without a session.
      ASSERT_NO_FATAL_FAILURE(LogIn());
      logged_in = true;
    }
    // Fails for a logged-out row placed after a logged-in one: the row says false while the
    // daemon's state is already true.
    ASSERT_EQ(c.logged_in, logged_in) << "cases must list the logged-out ones first: " << c.name;
    Check(c);
  }
}

// A watch folder whose name is not UTF-8: every answer is valid UTF-8 JSON
// (U+FFFD in place of the bad bytes), the settings file stays valid, and the
// library keeps the name's real bytes.
TEST_F(LuSyncCommandsTest, AnswersAreValidUtf8WhateverTheNames) {
  // 0xFF and 0xFE occur nowhere in valid UTF-8. The space also ends the second escape, since a hex
  // escape takes in every hex digit that follows it.
  const std::string name = "bad\xFF\xFE name";
  const std::string folder = media_ + "/" + name;
  std::filesystem::create_directories(folder);
  ASSERT_NO_FATAL_FAILURE(LogIn());
  // The same name in percent-encoded form, so the daemon receives the two raw bytes in the path.
  ASSERT_EQ(Text(daemon_.Command("addWatchFolder", "path=" + media_ + "/bad%FF%FE%20name"), "status"), "success");
  // Read as a raw HTTP body, so the bytes are judged as they were sent and not after a JSON parser
  // has handled them.
  const std::string answer = test::AnswerBody(test::RawHttpGet(daemon_.port(), "/lurna/lusync/getWatchFolderList"));
  EXPECT_TRUE(IsValidUtf8(answer)) << answer;
  // Each bad byte gets a U+FFFD of its own, so the two bytes FF FE turn into six: EF BF BD twice.
  EXPECT_NE(answer.find("bad\xEF\xBF\xBD\xEF\xBF\xBD name"), std::string::npos) << answer;

  JsonObject account;
  ASSERT_TRUE(JsonObject(daemon_.Command("getAccountInfo")).GetObject("data", account));
  int id = 0;
  // The account's id names the folder that holds its library, so it is needed to build the path
  // below.
  ASSERT_TRUE(account.GetInt("id", id));
  std::vector<std::string> stored;
  sqlite3* db = nullptr;
  const std::string db_path = daemon_.dir().Join("LURNA/Users/" + std::to_string(id) + "/library.db");
  ASSERT_EQ(sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  // The daemon is still running and may hold a lock, so reads wait up to 2 s for it.
  sqlite3_busy_timeout(db, 2000);
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT path FROM watch_folders", -1, &statement, nullptr), SQLITE_OK);
  while (sqlite3_step(statement) == SQLITE_ROW) {
    // The value is taken as bytes with an explicit length, so what is compared is exactly what was
    // stored, with no stop at a NUL.
    stored.emplace_back(static_cast<const char*>(sqlite3_column_blob(statement, 0)),
                        static_cast<size_t>(sqlite3_column_bytes(statement, 0)));
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  // Exactly one row, holding FF FE themselves and not the replacement characters seen in the
  // answer.
  EXPECT_EQ(stored, std::vector<std::string>{folder});

  // Refused values never reached the settings file.
  EXPECT_EQ(Text(daemon_.Command("setSettings", "key=com.lurna.player.subtitles-lang&value=%ff%fe%00"), "error"),
            "Invalid value!");
  std::ifstream file(daemon_.SettingsPath());
  // The parentheses around the first iterator keep this from being read as a function declaration.
  // These iterators skip no whitespace, so the whole file is compared byte for byte.
  const std::string settings((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(IsValidUtf8(settings));
  EXPECT_EQ(settings.find('\xFF'), std::string::npos);
}

// Client text that holds a line break is written into the log escaped, so
// it cannot start a line of its own (as the daemon's would).
TEST_F(LuSyncCommandsTest, ClientTextCannotForgeLogLines) {
  const std::string forged = "[2026-01-01 00:00:00]: Login successfully!";
  // A line feed (%0A) followed by the forged text, with brackets and spaces encoded. Once decoded
  // and written raw, it would put the forged text at the start of a new log line.
  const std::string encoded = "%0A%5B2026-01-01%2000:00:00%5D:%20Login%20successfully!";
  ASSERT_NO_FATAL_FAILURE(LogIn());
  // Removing a folder that was never watched still succeeds, and the path ends up in the log, so
  // no such folder has to exist.
  EXPECT_EQ(Text(daemon_.Command("removeWatchFolder", "path=/x" + encoded), "status"), "success");
  // The service's own lines: an unknown service, a refused page.
  test::RawHttpGet(daemon_.port(), "/lurna/nosuch" + encoded + "/getStatus");
  // The foreign Origin header makes the daemon refuse the request, and the refusal logs the
  // requested path. The header text brings its own CR LF.
  test::RawHttpGet(daemon_.port(), "/lurna/lusync/getStatus" + encoded, "Origin: http://evil.example\r\n");
  ASSERT_TRUE(daemon_.Interrupt());  // the log is complete
  // Copied before the daemon is started again, so only lines from the first run are examined.
  const std::string log = daemon_.Log();
  EXPECT_EQ(log.find("\n" + forged), std::string::npos) << log;
  // Here "\\n" is a backslash and the letter n. The three positive checks matter as much as the
  // negative one: without them the test would also pass if the client's text never reached the
  // log.
  EXPECT_NE(log.find(" ... Watchfolder /x\\n" + forged + " is removed!"), std::string::npos) << log;
  EXPECT_NE(log.find("Error service 'nosuch\\n" + forged + "' not found!"), std::string::npos) << log;
  EXPECT_NE(log.find("Refused GET /lurna/lusync/getStatus\\n" + forged + ": cross-site Origin"), std::string::npos)
      << log;
  ASSERT_TRUE(daemon_.Start({"-s", "--base-url", cloud_->BaseUrl()}));  // for TearDown
  ASSERT_TRUE(daemon_.WaitUntilRunning()) << daemon_.Log();
}

// Encodes a path or name for use as one query value. Characters such as &, = and % are encoded, so
// they cannot end the value or be decoded twice; the slash is kept, so paths still read as paths.
std::string PercentEncoded(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // A plain char may be negative for bytes from 0x80 up, which isalnum does not accept and which
    // would index kHex below its start.
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '/' || c == '.' || c == '-' || c == '_') {
      out.push_back(c);
    } else {
      // The high four bits give the first digit and the low four the second: "[" is 0x5B, so 5 and
      // 11 give "%5B".
      out += {'%', kHex[byte >> 4], kHex[byte & 0xf]};
    }
  }
  return out;
}

// Folders and files that exist, whose names carry a line feed, a carriage
// return, an escape sequence and bytes that are not UTF-8, through every
// command that takes a path or a name, so that each reaches the lines it
// logs for a real folder: no line of the log starts with the forged text,
// and the log stays valid UTF-8.
TEST_F(LuSyncCommandsTest, NoCommandParameterCanForgeALogLine) {
  const std::string forged = "[2026-01-01 00:00:00]: Login successfully!";
  // Each text puts something that can break or redraw a line before the forged one; the escape
  // sequence is the terminal's command to erase the line. In the last one 0xC3 opens a two-byte
  // character that the line feed cannot complete, so an escaper that swallows the next byte would
  // be noticed. None holds a slash or a NUL, so each fits into a single file name.
  const struct {
    const char* name;
    std::string hostile;
  } kinds[] = {
      {"line feed", "\n" + forged},
      {"carriage return", "\r" + forged},
      {"escape and CR LF", "\x1b[2K\r\n" + forged},
      {"invalid UTF-8", "\xff\xfe\xc3\n" + forged},
  };
  ASSERT_NO_FATAL_FAILURE(LogIn());
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    // The hostile text follows a "w", so it always sits in the middle of a name and the escaped
    // form can be looked for behind "/w".
    const std::string folder = media_ + "/w" + kind.hostile;
    // True only if a folder was really created, so this also shows that the four names are
    // distinct on disk.
    ASSERT_TRUE(std::filesystem::create_directories(folder));
    // The temporary stream is closed at the end of the statement, so the file is complete before a
    // command looks at it.
    std::ofstream(folder + "/Film" + kind.hostile + " (2001).mkv") << std::string(4096, 'v');
    const std::string path = "path=" + PercentEncoded(folder);
    const std::string file = "path=" + PercentEncoded(folder + "/Film" + kind.hostile + " (2001).mkv");
    const std::string name = PercentEncoded(kind.hostile);
    // Success shows that the encoded path was decoded to the real folder, so the commands after it
    // work on something that exists. Answers that are cast away do not matter here; those commands
    // are sent for the lines they may log.
    EXPECT_EQ(Text(daemon_.Command("addWatchFolder", path), "status"), "success");
    (void)daemon_.Command("scanWatchFolder", path);
    (void)daemon_.Command("addMediaFile", file);
    (void)daemon_.Command("getWatchFolderList");
    // The folder is watched at this point. The second removal, right after it, covers the case
    // where it no longer is.
    EXPECT_EQ(Text(daemon_.Command("removeWatchFolder", path), "status"), "success");
    (void)daemon_.Command("removeWatchFolder", path);
    (void)daemon_.Command("createProfile", "name=" + name);
    (void)daemon_.Command("getSettings", "key=" + name);
    (void)daemon_.Command("setSettings", "key=" + name + "&value=" + name);
    (void)daemon_.Command("login", "email=" + name + "&password=" + name);
    // The login before this one used hostile credentials. Logging in properly again gives the next
    // round the session that addWatchFolder needs.
    ASSERT_EQ(Text(daemon_.Command("login", std::string("email=") + kEmail + "&password=" + kPassword), "status"),
              "success");
  }
  ASSERT_TRUE(daemon_.Interrupt());  // the log is complete
  const std::string log = daemon_.Log();
  EXPECT_TRUE(IsValidUtf8(log));
  // getline splits at line feeds only, so a raw carriage return stays inside its line; that is why
  // the loop looks for it separately.
  std::istringstream lines(log);
  size_t count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    // rfind with position 0 tests only the start of the line. The same text further along is
    // allowed, since that is where the escaped form belongs.
    EXPECT_NE(line.rfind("[2026-01-01", 0), 0u) << line;
    EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
  }
  // The checks in the loop would all pass on an empty log; this makes sure there were lines to
  // check.
  EXPECT_GT(count, 20u);
  // The folder's own lines were reached, escaped.
  EXPECT_NE(log.find("/w\\n" + forged), std::string::npos) << log;
  // A byte that is not UTF-8 is logged as \x and two lower-case hex digits, so FF FE C3 and the
  // line feed appear as the text \xff\xfe\xc3\n.
  EXPECT_NE(log.find("/w\\xff\\xfe\\xc3\\n" + forged), std::string::npos) << log;
  ASSERT_TRUE(daemon_.Start({"-s", "--base-url", cloud_->BaseUrl()}));  // for TearDown
  ASSERT_TRUE(daemon_.WaitUntilRunning()) << daemon_.Log();
}

// A music folder added as a watch folder: its first scan sends one album
// request per album and lists the albums as recent items, newest first.
TEST_F(LuSyncCommandsTest, MusicFolderBecomesAlbums) {
  // A folder of its own, so the files in media have no part in the scan.
  const std::string music = daemon_.dir().Join("music");
  std::filesystem::create_directories(music + "/sub");
  // Album A has three tracks, B two and C one, so the number of tracks tells the albums apart. The
  // loose file names no album and must not cause a request. Albums A and B mix MP3 and M4A, so
  // their tracks have to be grouped across both formats.
  const std::vector<std::pair<std::string, test::TrackTags>> tracks = {
      {"a1.mp3", {"A one", "Art", "A", "Rock", "", 1, 2001}},
      {"a2.m4a", {"A two", "Art", "A", "Rock", "", 2, 2001}},
      {"a3.mp3", {"A three", "Art", "A", "Rock", "", 3, 2001}},
      {"b1.mp3", {"B one", "Bee", "B", "Jazz", "", 1, 2002}},
      {"b2.m4a", {"B two", "Bee", "B", "Jazz", "", 2, 2002}},
      {"loose.mp3", {"Loose", "", "", "", "", 0, 0}},
      {"sub/c1.mp3", {"C one", "Sea", "C", "Pop", "", 1, 2003}},
  };
  for (const auto& [name, tags] : tracks) {
    const std::string path = music + "/" + name;
    // The extension decides which kind of silent file is written; the tags are added afterwards,
    // as they need an existing file.
    if (name.ends_with(".m4a")) {
      test::WriteSilentM4a(path, 1);
    } else {
      test::WriteSilentMp3(path, 8);
    }
    ASSERT_TRUE(test::WriteTags(path, tags)) << path;
  }
  ASSERT_NO_FATAL_FAILURE(LogIn());
  ASSERT_EQ(Text(daemon_.Command("addWatchFolder", "path=" + music), "status"), "success");

  // Three albums: A and B from the folder, C from its subfolder.
  JsonArray requests = cloud_->Requests("/api/media-library/add-album", 3);
  ASSERT_EQ(requests.Size(), 3u);
  // A multiset leaves the order of the requests open but still counts duplicates, so an album sent
  // twice in place of another would show.
  std::multiset<size_t> sizes;
  for (unsigned i = 0; i < requests.Size(); ++i) {
    JsonObject params;
    std::string data;
    JsonObject(requests[i]).GetObject("params", params);
    // The tracks travel as JSON text inside a string parameter, so that string is parsed once more
    // and the length of its array is the number of tracks.
    params.GetString("data", data);
    sizes.insert(JsonArray(Json(data)).Size());
  }
  // C, B and A in order of size. They add up to six of the seven files, so the loose one was left
  // out.
  EXPECT_EQ(sizes, (std::multiset<size_t>{1, 2, 3}));

  // The list grows once each answer is back.
  JsonArray recent;
  // Asks up to 200 times with 50 ms between attempts, which is about 10 s at most, and stops as
  // soon as three items are listed.
  for (int i = 0; i < 200 && recent.Size() < 3; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    JsonObject(daemon_.Command("getRecentSynced")).GetArray("data", recent);
  }
  ASSERT_EQ(recent.Size(), 3u) << recent.ToJsonString();
  std::vector<std::string> titles;
  for (unsigned i = 0; i < recent.Size(); ++i) {
    JsonObject item(recent[i]);
    EXPECT_EQ(Text(item, "type"), "album");
    EXPECT_FALSE(item.HasKey("extra"));
    titles.push_back(Text(item, "title"));
  }
  // One folder's albums go in byte order, so B is the newer of its two.
  auto at = [&](const std::string& t) { return std::find(titles.begin(), titles.end(), t) - titles.begin(); };
  // Newest comes first, so the album sent later has the smaller index.
  EXPECT_LT(at("B"), at("A")) << recent.ToJsonString();
  // A check for presence only: C comes from the subfolder, and its place relative to A and B is
  // left open.
  EXPECT_LT(at("C"), 3) << recent.ToJsonString();
  JsonArray page;
  // The start counts from 0, so a page of one item from 1 must be the second item of the full
  // list, with identical content.
  ASSERT_TRUE(JsonObject(daemon_.Command("getRecentSynced", "start=1&limit=1")).GetArray("data", page));
  ASSERT_EQ(page.Size(), 1u);
  EXPECT_EQ(page[0].ToJsonString(), recent[1].ToJsonString());
}

}  // namespace
}  // namespace LURNA
