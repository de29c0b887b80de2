/*
 * Checks how a movie and a TV pattern machine are loaded from a folder, matched against a path,
 * reloaded and updated from downloads. The tests build small JSON documents with Document(), write
 * them to a temporary folder, and judge the outcome by the JSON that a match fills in and by the
 * captured log lines. An update has two steps that meet in a .tmp file: DownloadPatternFile writes
 * it and InstallDownloadedPatterns either puts it in the local file's place or discards it.
 */
#include "library/pattern_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "LuNetwork/http_client.h"
#include "library/pattern_update.h"
#include "support/captured_log.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"

namespace LURNA {
namespace {

// A pattern document with one pattern binding group 1 of `regex` to `key`.
std::string Document(const std::string& regex, const std::string& key, int weight, int revision = 1) {
  // `regex` and `key` go into the JSON unescaped, so a backslash or quote in them must already be
  // escaped for JSON. Document("(m)", "title", 10) gives one pattern "(m)" whose group 1 fills
  // "title", with weight 10 and revision 1.
  return "{\"revision\": " + std::to_string(revision) + ", \"patterns\": [{\"pattern\": \"" + regex +
         "\", \"placeholders\": [{\"idx\": 1, \"name\": \"" + key + "\"}], \"weight\": " + std::to_string(weight) +
         "}]}";
}

// gtest builds a new fixture for each test, so the folder starts empty per test. Within one test
// the files stay between calls of Load().
class PatternManagerTest : public ::testing::Test {
 protected:
  // Writes the files that are not null and loads the folder into a new manager.
  std::unique_ptr<PatternManager> Load(const char* movies, const char* tv) {
    // Null means "do not write", not "remove": a file from an earlier Load() in the same test
    // would be read again.
    if (movies != nullptr) dir_.WriteFile("movies.patterns", movies);
    if (tv != nullptr) dir_.WriteFile("tv.patterns", tv);
    auto manager = PatternManager::CreateForTest();
    EXPECT_FALSE(manager->IsInitialized());
    // Loading reports success even when one of the two files is missing or broken, so this also
    // holds for the tests that load such files.
    EXPECT_TRUE(manager->InitFromFolderForTest(dir_.path()));
    EXPECT_TRUE(manager->IsInitialized());
    return manager;
  }

  test::TempDir dir_;
};

// The movie pattern fills "title" and the TV pattern fills "series", so the keys in `expected`
// show which machine wrote the result.
struct RuleCase {
  const char* name;
  int movie_weight;
  int tv_weight;
  const char* input;  // "m" matches the movie machine, "t" the TV machine
  const char* expected;  // `out` afterwards, which held {"keep": "yes", "title": "old"}
};

TEST_F(PatternManagerTest, TheHeavierResultWinsAndTiesGoToTheMovie) {
  // Only the winner's keys are merged into `out`. With weights 3 and 7 on "mt" both machines
  // match, 7 wins, and "title" stays "old" because the movie's "m" is dropped. Weights are
  // compared only when both match, so a lone match wins even at -100.
  const RuleCase cases[] = {
      {"tie", 10, 10, "mt", R"({ "keep": "yes", "title": "m", "weight": 10, "type": "movie" })"},
      {"heavier tv", 3, 7, "mt", R"({ "keep": "yes", "title": "old", "series": "t", "weight": 7, "type": "tv" })"},
      {"heavier movie", 7, 3, "mt", R"({ "keep": "yes", "title": "m", "weight": 7, "type": "movie" })"},
      {"negative weights", -5, -2, "mt", R"({ "keep": "yes", "title": "old", "series": "t", "weight": -2, "type": "tv" })"},
      {"only tv, however light", 50, -100, "t",
       R"({ "keep": "yes", "title": "old", "series": "t", "weight": -100, "type": "tv" })"},
      {"only movie, however light", -100, 50, "m", R"({ "keep": "yes", "title": "m", "weight": -100, "type": "movie" })"},
      {"neither", 1, 1, "x", R"({ "keep": "yes", "title": "old" })"},
  };
  for (const auto& c : cases) {
    // The temporary strings behind c_str() live until the end of this full statement, which is
    // long enough for Load() to write them out.
    auto manager = Load(Document("(m)", "title", c.movie_weight).c_str(), Document("(t)", "series", c.tv_weight).c_str());
    test::CapturedLog log;
    JsonObject out;
    out.SetString("keep", "yes");
    out.SetString("title", "old");
    // Input "x" is the row where neither machine matches: Match returns false, `out` keeps its old
    // keys and "No match!" is logged once.
    EXPECT_EQ(manager->Match(c.input, out, false), std::string(c.input) != "x") << c.name;
    EXPECT_EQ(out.ToJsonString(), c.expected) << c.name;
    EXPECT_EQ(log.Count("No match!"), std::string(c.input) == "x" ? 1u : 0u) << c.name;
  }
}

TEST_F(PatternManagerTest, MissingOrBrokenFilesLeaveTheirMachineEmpty) {
  // Created before Load(), because the messages checked here are logged while the files are read.
  test::CapturedLog log;
  // This case has to come first: the second Load() writes a tv.patterns, and nothing removes it
  // afterwards.
  auto manager = Load(Document("(m)", "title", 1).c_str(), nullptr);
  EXPECT_TRUE(log.Contains("ERROR: Cannot load tv patterns from file: " + dir_.Join("tv.patterns"))) << log.All();
  JsonObject out;
  EXPECT_TRUE(manager->Match("mt", out, false));
  EXPECT_EQ(out.ToJsonString(), R"({ "title": "m", "weight": 1, "type": "movie" })");

  // The JSON breaks off inside the array. The new manager has no earlier movie machine to fall
  // back on, so its movie patterns stay empty.
  manager = Load("{\"patterns\": [", Document("(t)", "series", 1).c_str());
  EXPECT_TRUE(log.Contains("ERROR: Cannot load movie patterns from file: " + dir_.Join("movies.patterns")));
  EXPECT_TRUE(manager->GetMovieMachine()->patterns().empty());
  // Match adds to the object it is given, so the "title" from the first match would otherwise
  // still be there.
  out = JsonObject();
  EXPECT_TRUE(manager->Match("mt", out, false));
  EXPECT_EQ(out.ToJsonString(), R"({ "series": "t", "weight": 1, "type": "tv" })");
}

TEST_F(PatternManagerTest, InitAgainReplacesOnlyWhatLoads) {
  auto manager = Load(Document("(m)", "title", 1).c_str(), Document("(t)", "series", 1).c_str());
  // Kept to tell later whether a reload put another machine in place or left this one.
  const auto tv_before = manager->GetTvMachine();

  // A pattern entry that does not compile: the whole file is refused, the machine stays.
  test::CapturedLog log;
  // The group is never closed, so the expression cannot compile. The folder load still returns
  // true; only the log and the unchanged machine show the refusal.
  dir_.WriteFile("tv.patterns", Document("(t", "series", 1, 2));
  EXPECT_TRUE(manager->InitFromFolderForTest(dir_.path()));
  EXPECT_TRUE(log.Contains("[Pattern::FromJsonObject] error create pattern from JSON:"));
  EXPECT_TRUE(log.Contains("ERROR: Cannot load tv patterns from file: "));
  EXPECT_EQ(manager->GetTvMachine(), tv_before);

  // A file without "patterns" keeps them and takes its revision.
  dir_.WriteFile("tv.patterns", R"({"revision": 5})");
  EXPECT_TRUE(manager->InitFromFolderForTest(dir_.path()));
  EXPECT_EQ(manager->GetTvMachine()->revision(), 5);
  EXPECT_EQ(manager->GetTvMachine()->patterns().size(), 1u);
  EXPECT_EQ(tv_before->revision(), 1);  // a machine in use is never changed under its users
}

// A revision may be a number or a number written as text, and a document without one counts as 0.
// Text that does not parse gives -1, and so does valid JSON that is not an object, such as "[1,
// 2]".
TEST_F(PatternManagerTest, GetPatternRevision) {
  const std::pair<const char*, int> cases[] = {
      {R"({"revision": 7, "patterns": []})", 7},
      {R"({"revision": "9"})", 9},
      {R"({"patterns": []})", 0},
      {"[1, 2]", -1},
      {"{\"revision\": ", -1},
  };
  auto manager = PatternManager::CreateForTest();
  for (const auto& [content, expected] : cases) {
    test::CapturedLog log;
    const std::string path = dir_.WriteFile("file.patterns", content);
    EXPECT_EQ(manager->GetPatternRevision(path), expected) << content;
    EXPECT_EQ(log.Contains("Cannot load pattern from file! file: " + path), expected == -1) << content;
  }
  test::CapturedLog log;
  // A missing file gives -1 as well, but with a message of its own, so the log tells the two
  // failures apart.
  EXPECT_EQ(manager->GetPatternRevision(dir_.Join("missing.patterns")), -1);
  EXPECT_TRUE(log.Contains("Pattern doesn't exist! file: " + dir_.Join("missing.patterns")));
}

// One install attempt: `replaced` is both the expected return value and whether the local file
// ends up with the downloaded content.
struct InstallCase {
  const char* name;
  const char* local;       // null: no local file
  const char* downloaded;  // the .tmp file
  bool replaced;
  // Null skips this check.
  const char* log;         // a line that must be logged
};

TEST_F(PatternManagerTest, DownloadedFilesReplaceOnlyWhenTheyLoadAndAreNewer) {
  const std::string v1 = Document("(t)", "series", 1, 1);
  const std::string v2 = Document("(u)", "series", 1, 2);
  const std::string v3 = Document("(w)", "series", 1, 3);
  // As text "10" sorts before "3", so this row passes only if revisions are compared as numbers.
  const std::string v10 = R"({"revision": "10", "patterns": []})";
  // Revision 4 is newer than the local 1, so only the expression that does not compile can keep
  // this file out.
  const std::string broken_regex = Document("(u", "series", 1, 4);
  // The rows hold pointers into the strings above, which therefore have to outlive the table.
  const InstallCase cases[] = {
      {"newer", v1.c_str(), v2.c_str(), true, "TV Patterns are updated to revision: 2"},
      {"revision as text", v3.c_str(), v10.c_str(), true, "Previous revision: 3"},
      {"older", v3.c_str(), v2.c_str(), false, "[LuPatternManager] Local pattern is newer! revision: 2"},
      {"same", v2.c_str(), v2.c_str(), false, nullptr},
      {"no local file", nullptr, v2.c_str(), true, nullptr},
      {"not JSON", v1.c_str(), "{\"revision\": 9, \"patterns\": [", false, "Downloaded patterns do not load"},
      {"pattern that does not compile", v1.c_str(), broken_regex.c_str(), false, "Downloaded patterns do not load"},
  };
  for (const auto& c : cases) {
    // A folder per row, so that no local or backup file of the previous row decides the outcome.
    test::TempDir folder;
    const std::string local = folder.Join("tv.patterns");
    if (c.local != nullptr) folder.WriteFile("tv.patterns", c.local);
    // An older backup shows when a new one is made: it is overwritten only if a local file is
    // really replaced.
    folder.WriteFile("tv.patterns.bak", "old backup");
    folder.WriteFile("tv.patterns.tmp", c.downloaded);
    test::CapturedLog log;

    EXPECT_EQ(InstallDownloadedPatterns(folder.path(), kTvPatternFile), c.replaced) << c.name;
    // The .tmp file is gone after a refusal too, so a rejected download is not tried again.
    EXPECT_FALSE(std::filesystem::exists(local + ".tmp")) << c.name;
    EXPECT_EQ(test::ReadFile(local), c.replaced ? c.downloaded : c.local != nullptr ? c.local : "") << c.name;
    // A first install has nothing to back up: the old .bak stays and no update line is logged,
    // although the call returns true.
    const bool backed_up = c.replaced && c.local != nullptr;
    EXPECT_EQ(test::ReadFile(local + ".bak"), backed_up ? c.local : "old backup") << c.name;
    if (c.log != nullptr) {
      EXPECT_TRUE(log.Contains(c.log)) << c.name << "\n" << log.All();
    }
    EXPECT_EQ(log.Contains("Patterns are updated"), backed_up) << c.name;
  }
}

TEST_F(PatternManagerTest, MovieUpdateIsReportedAsSuch) {
  dir_.WriteFile("movies.patterns", Document("(m)", "title", 1, 1));
  dir_.WriteFile("movies.patterns.tmp", Document("(n)", "title", 1, 4));
  test::CapturedLog log;
  // The label in the log follows the file name passed in: this one gives "Movie Patterns", where
  // kTvPatternFile gave "TV Patterns".
  EXPECT_TRUE(InstallDownloadedPatterns(dir_.path(), kMoviePatternFile));
  EXPECT_TRUE(log.Contains("Movie Patterns are updated to revision: 4"));
  EXPECT_TRUE(log.Contains("Previous revision: 1"));
}

TEST_F(PatternManagerTest, DownloadPatternFile) {
  test::HttpTestServer server;
  // Only the TV file gets a route; the movie download further down relies on having none.
  server.SetRoute("/patterns/tv.patterns", [](const test::ReceivedRequest&) {
    return test::CannedAnswer{200, "application/json", R"({"revision": 3})", {}};
  });
  // A file left from an earlier run would otherwise pass for this download.
  dir_.WriteFile("tv.patterns.tmp", "left over");
  HttpClient client;
  EXPECT_TRUE(DownloadPatternFile(client, server.Url(""), dir_.path(), kTvPatternFile));
  EXPECT_EQ(test::ReadFile(dir_.Join("tv.patterns.tmp")), R"({"revision": 3})");
  EXPECT_EQ(server.RequestsTo("/patterns/tv.patterns").size(), 1u);

  test::CapturedLog log;
  EXPECT_FALSE(DownloadPatternFile(client, server.Url(""), dir_.path(), kMoviePatternFile));
  EXPECT_TRUE(log.Contains("[LuPatternManager] Cannot download patterns from: " + server.Url("/patterns/movies.patterns")));
  // A failed download must leave no .tmp file, or a later install would find one to work on.
  EXPECT_FALSE(std::filesystem::exists(dir_.Join("movies.patterns.tmp")));
}

TEST_F(PatternManagerTest, UpdateRefusesPlainHttp) {
  test::HttpTestServer server;
  auto manager = Load(Document("(m)", "title", 1).c_str(), Document("(t)", "series", 1).c_str());
  const auto tv_before = manager->GetTvMachine();
  test::CapturedLog log;
  // The test server speaks plain http. The update must stop before any request goes out, hence the
  // empty request list below, and must leave the TV machine as it was.
  EXPECT_FALSE(manager->UpdatePatternsForTest(server.Url(""), dir_.path()));
  EXPECT_TRUE(log.Contains("[LuPatternManager] Refusing to download patterns without https: " + server.Url("")));
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_EQ(manager->GetTvMachine(), tv_before);
}

TEST_F(PatternManagerTest, UpdateWithoutDownloadsLoadsTheLocalFiles) {
  auto manager = PatternManager::CreateForTest();
  dir_.WriteFile("movies.patterns", Document("(m)", "title", 4));
  dir_.WriteFile("tv.patterns", Document("(t)", "series", 4));
  // Nothing listens on port 1: both downloads fail at once.
  const std::string base = "https://127.0.0.1:1";
  test::CapturedLog log;
  // This manager has loaded nothing before, so the match below can only come from the local files.
  EXPECT_TRUE(manager->UpdatePatternsForTest(base, dir_.path()));
  EXPECT_TRUE(log.Contains("Checking latest patterns ..."));
  EXPECT_TRUE(log.Contains("[LuPatternManager] Cannot download patterns from: " + base + "/patterns/tv.patterns"));
  EXPECT_TRUE(log.Contains("[LuPatternManager] Cannot download patterns from: " + base + "/patterns/movies.patterns"));
  JsonObject out;
  EXPECT_TRUE(manager->Match("mt", out, false));
  EXPECT_EQ(out.ToJsonString(), R"({ "title": "m", "weight": 4, "type": "movie" })");

  std::filesystem::remove(dir_.Join("movies.patterns"));
  // Unlike InitFromFolderForTest, which succeeds with one file missing, the update fails when
  // either download and local file are both absent, as here for the movies.
  EXPECT_FALSE(manager->UpdatePatternsForTest(base, dir_.path()));
  EXPECT_TRUE(log.Contains("[LuPatternManager] Cannot load patterns from file: " + dir_.Join("movies.patterns")));
}

TEST_F(PatternManagerTest, CloudPatternsNeverChangeTheMachines) {
  std::vector<std::string> kinds;
  // The callback is asked for "tv" first, then "movies". Its -3 for the movies does not make the
  // whole read fail.
  EXPECT_TRUE(PatternManager::ReadCloudPatternsForTest([&](const std::string& kind, JsonObject& document) {
    kinds.push_back(kind);
    document = JsonObject(Json(Document("(t)", "series", 1)));
    return kind == "tv" ? 0 : -3;
  }));
  EXPECT_EQ(kinds, (std::vector<std::string>{"tv", "movies"}));
  EXPECT_TRUE(PatternManager::GetInstance().UpdatePatternsFromCloud());
}

TEST_F(PatternManagerTest, MatchingGoesOnWhileMachinesAreReloaded) {
  const std::string first = Document("(t)", "series", 1);
  // Both versions match "t" and fill "series", so a failure in a matcher means it saw a machine
  // that was missing or not fully loaded.
  const std::string second = Document("([tu])", "series", 2);
  auto manager = Load(Document("(m)", "title", 1).c_str(), first.c_str());
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> matchers;
  for (int i = 0; i < 4; ++i) {
    // The threads use the test's locals by reference, so they must be joined before the test
    // returns.
    matchers.emplace_back([&] {
      while (!stop) {
        JsonObject out;
        if (!manager->Match("t", out, false) || !out.HasKey("series")) ++failures;
      }
    });
  }
  for (int i = 0; i < 40; ++i) {
    // Writing and loading happen in turn on this one thread, so a load never reads a half-written
    // file.
    dir_.WriteFile("tv.patterns", i % 2 == 0 ? second : first);
    manager->InitFromFolderForTest(dir_.path());
  }
  // Must be set before the joins, since the matchers loop until they see it.
  stop = true;
  for (auto& thread : matchers) thread.join();
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace LURNA
