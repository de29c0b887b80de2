// The daemon on a messy disk and on paths given in many spellings, driven
// through its commands as a client drives it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "foundation/json.h"
#include "support/fake_cloud.h"
#include "support/hostile_tree.h"
#include "support/special_files.h"
#include "library_rows.h"
#include "support/temp_dir.h"
#include "support/test_daemon.h"
#include "support/thread_helpers.h"
#include "support/time_bounds.h"

namespace fs = std::filesystem;

namespace LURNA {
namespace {

using test::RowsByPath;

using namespace std::chrono_literals;

constexpr char kEmail[] = "messy@example.com";
constexpr char kPassword[] = "pw-messy-1";

// The text starts out empty and the answer of GetString is not checked, so a key that fills in
// nothing shows up as a failed comparison in the caller.
std::string Text(const Json& answer, const std::string& key) {
  std::string value;
  JsonObject(answer).GetString(key, value);
  return value;
}

// Each test gets a cloud, a daemon and a logged-in account of its own, so rows and request counts
// start from nothing and can be compared as exact numbers.
class DaemonMessyDiskTest : public ::testing::Test {
 protected:
  // The order is fixed: the daemon is started with the cloud's address, and the login needs both
  // of them up. A failed ASSERT here ends the setup, and gtest then does not run the test body.
  void SetUp() override {
    std::string error;
    cloud_ = test::FakeCloud::Start({std::string(kEmail) + ":" + kPassword}, &error);
    ASSERT_NE(cloud_, nullptr) << error;
    ASSERT_TRUE(daemon_.Start({"-s", "--debug", "--base-url", cloud_->BaseUrl()}));
    ASSERT_TRUE(daemon_.WaitUntilRunning()) << daemon_.Log();
    // The tests read the rows straight from this file, beside the running daemon. An empty path
    // means the library did not open.
    db_ = daemon_.LogInAndWaitForLibrary(kEmail, kPassword);
    ASSERT_FALSE(db_.empty()) << daemon_.Log();
  }

  // Declared before the daemon, so it is destroyed after it: the cloud outlives the daemon that
  // talks to it.
  std::unique_ptr<test::FakeCloud> cloud_;
  test::TestDaemon daemon_;
  std::string db_;
};

// Pipes, devices, links and odd names: the rows are exactly the readable
// regular files, the progress reaches its total, and a logout or a shutdown
// while a pipe sits in the tree (and a scan of it runs) is not held up.
TEST_F(DaemonMessyDiskTest, OnlyReadableFilesAreRecordedAndLogoutAndShutdownAreQuick) {
  const std::string root = daemon_.dir().Join("media");
  test::HostileTree tree(root, daemon_.dir().Join("outside"));
  const std::vector<std::string> expected = tree.ImportedPaths();

  ASSERT_EQ(Text(daemon_.Command("addWatchFolder", "path=" + root), "status"), "success");
  // Waiting for "at least" rather than "exactly" ends the wait on a surplus row too; the size
  // check below then reports it at once instead of after 60 seconds.
  ASSERT_TRUE(test::WaitUntil([&] { return RowsByPath(db_).size() >= expected.size(); }, 60s, 50ms))
      << daemon_.Log();
  std::map<std::string, int> rows = RowsByPath(db_);
  EXPECT_EQ(rows.size(), expected.size());
  // Indexing the map adds a missing path with the count 0, so a lost file fails as 0 against 1. It
  // also grows the map, which is why the size is compared before this loop.
  for (const auto& path : expected) EXPECT_EQ(rows[path], 1) << path;
  // With 5 expected files the text is { "total_media_files": 5, "processed_media_files": {
  // "total": 5 }, "unknown_media_files": 0 }. It is searched for as plain text, so key order and
  // spacing have to match as well.
  const std::string done = R"({ "total_media_files": )" + std::to_string(expected.size()) +
                           R"(, "processed_media_files": { "total": )" + std::to_string(expected.size()) +
                           R"( }, "unknown_media_files": 0 })";
  EXPECT_TRUE(test::WaitUntil(
      [&] { return JsonObject(daemon_.Command("getWatchFolderStatus")).ToJsonString().find(done) != std::string::npos; },
      30s, 50ms))
      << JsonObject(daemon_.Command("getWatchFolderStatus")).ToJsonString();

  // A single pipe or device asked for by name is refused as no media file.
  JsonObject pipe;
  // The path goes in a JSON body, so its spaces need no escaping as they would in a query.
  pipe.SetString("path", root + "/Pipes/Pipe Film (2002).mkv");
  EXPECT_EQ(daemon_.PostCommand("addMediaFile", pipe).ToJsonString(), "{ }");
  if (tree.devices_made()) {
    JsonObject device;
    device.SetString("path", root + "/Devices/Random Film (2002).mkv");
    EXPECT_EQ(daemon_.PostCommand("addMediaFile", device).ToJsonString(), "{ }");
  }
  EXPECT_EQ(RowsByPath(db_).size(), expected.size());

  // Nothing waits for this scan to finish, so that the logout can meet it at work. The clock
  // starts after the scan command has answered and measures the logout alone.
  ASSERT_EQ(Text(daemon_.Command("scanWatchFolder", "path=" + root), "status"), "success");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Text(daemon_.Command("logout"), "status"), "success");
  EXPECT_LT(std::chrono::steady_clock::now() - start, test::Bound(2s)) << "logout";

  // The logout closed the library, and a scan is accepted only with one open, so the shutdown half
  // needs a new login first.
  ASSERT_FALSE(daemon_.LogInAndWaitForLibrary(kEmail, kPassword).empty()) << daemon_.Log();
  ASSERT_EQ(Text(daemon_.Command("scanWatchFolder", "path=" + root), "status"), "success");
  start = std::chrono::steady_clock::now();
  // The limit is far above the bound checked below, so a slow shutdown still yields its exit code
  // and is reported as slow, not as missing.
  auto status = daemon_.Interrupt(30s);
  ASSERT_TRUE(status) << daemon_.Log();
  EXPECT_EQ(status->code, 0) << daemon_.Log();
  EXPECT_LT(std::chrono::steady_clock::now() - start, test::Bound(2s)) << "shutdown";
  // Skipping comes last so that every check that needs no device has already run; a failure
  // recorded before it still fails the test.
  if (!tree.devices_made()) GTEST_SKIP() << test::kNoDeviceReason;
}

struct SpellingCase {
  const char* name;
  const char* command;
  std::string query;     // {media} stands for the test's media folder
  // Left empty, only a "success" status is required.
  std::string expected;  // the whole answer, as compact JSON text
};

// Every command that takes a path takes it absolute and in any spelling; the
// one spelling is what is stored, listed, recorded and described.
TEST_F(DaemonMessyDiskTest, EveryCommandTakesOneSpellingPerPath) {
  const std::string media = daemon_.dir().Join("media");
  // The film lies beside the watched folder, not in it, so the folder scans do not record it and
  // its one row comes from addMediaFile. The .keep files are there to make their folders.
  daemon_.dir().WriteFile("media/Holiday (2010).avi", std::string(4096, 'v'));
  daemon_.dir().WriteFile("media/watched/.keep", "");
  daemon_.dir().WriteFile("media/other/.keep", "");
  // The cases share one daemon and build on each other: the duplicates need the first add, the
  // list and the scan need the folder still watched, and the empty list needs the removal. Keep
  // the order when adding a case.
  const std::vector<SpellingCase> cases = {
      {"relative folder", "addWatchFolder", "path=media/watched", R"({"status": "error", "error": "Invalid path!"})"},
      {"dotted relative folder", "addWatchFolder", "path=./watched", R"({"status": "error", "error": "Invalid path!"})"},
      {"folder with /./ and a trailing /", "addWatchFolder", "path={media}/./watched/", R"({"status": "success"})"},
      {"the same folder with //", "addWatchFolder", "path={media}//watched", R"({"status": "error"})"},
      {"the same folder through ..", "addWatchFolder", "path={media}/other/../watched", R"({"status": "error"})"},
      {"the folder is listed once, in its one spelling", "getWatchFolderList", "", ""},
      {"relative scan", "scanWatchFolder", "path=watched", R"({"status": "error", "error": "Invalid path!"})"},
      {"scan in another spelling", "scanWatchFolder", "path={media}/watched/.", R"({"status": "success"})"},
      {"relative removal", "removeWatchFolder", "path=../watched", R"({"status": "error", "error": "Invalid path!"})"},
      {"removal in another spelling", "removeWatchFolder", "path={media}/other/../watched/",
       R"({"status": "success"})"},
      {"removed", "getWatchFolderList", "", R"({"status": "success", "data": []})"},
      {"relative file", "addMediaFile", "path=../Holiday (2010).avi", R"({"status": "error", "error": "Invalid path!"})"},
      {"file with /./", "addMediaFile", "path={media}/./Holiday (2010).avi", ""},
      {"the same file through ..", "addMediaFile", "path={media}/watched/../Holiday (2010).avi", R"({})"},
      {"the same file with //", "addMediaFile", "path={media}//Holiday (2010).avi", R"({})"},
      {"a start beyond every row", "getRecentSyncedFiles", "start=4294967295&limit=5",
       R"({"status": "success", "data": []})"},
      {"a start beyond the unsigned range", "getRecentSyncedFiles", "start=99999999999&limit=5",
       R"({"status": "success", "data": []})"},
  };
  for (const SpellingCase& c : cases) {
    std::string query = c.query;
    // Each search starts again at the front, so this ends only because the media path does not
    // itself contain {media}.
    for (size_t at = query.find("{media}"); at != std::string::npos; at = query.find("{media}")) {
      query.replace(at, 7, media);
    }
    // Done after the folder is filled in, so spaces in its path are covered too: "Holiday
    // (2010).avi" becomes "Holiday%20(2010).avi". Only spaces are escaped; a case with another
    // reserved character needs more.
    for (size_t at = query.find(' '); at != std::string::npos; at = query.find(' ', at)) query.replace(at, 1, "%20");
    const std::string answer = daemon_.Command(c.command, query).ToJsonString();
    if (c.expected.empty()) {
      EXPECT_EQ(Text(Json(answer), "status"), "success") << c.name << ": " << answer;
    } else {
      // The expected text is parsed and written out again, so its spacing in the table does not
      // matter: {} is compared as { }.
      EXPECT_EQ(answer, Json(c.expected).ToJsonString()) << c.name;
    }
    // The case is found by its name; renaming it in the table alone would silently drop these
    // checks.
    if (std::string(c.name) == "the folder is listed once, in its one spelling") {
      JsonArray list;
      ASSERT_TRUE(JsonObject(Json(answer)).GetArray("data", list)) << answer;
      ASSERT_EQ(list.Size(), 1u) << answer;
      EXPECT_EQ(Text(list[0], "path"), media + "/watched");
    }
  }
  // One file, one row, one description.
  std::map<std::string, int> rows = RowsByPath(db_);
  // Three absolute spellings of the film were sent, and only the first may have added a row. The
  // size is checked before the lookup, which could add an entry.
  EXPECT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[media + "/Holiday (2010).avi"], 1);
  EXPECT_EQ(cloud_->Requests("/api/media-library/add").Size(), 1u);
  JsonArray synced;
  // Shows that the two empty pages in the table came from their start values and not from an empty
  // list.
  ASSERT_TRUE(JsonObject(daemon_.Command("getRecentSyncedFiles", "start=0&limit=5")).GetArray("data", synced));
  EXPECT_EQ(synced.Size(), 1u) << "the first page is still there";
}

// A watch folder added as a link: its films reached through the target's
// spelling (a requested scan, a file named by hand) or through a folder
// above the target are the same films, one row and one description each.
TEST_F(DaemonMessyDiskTest, AFilmReachedThroughALinkIsOneRowAndOneDescription) {
  const std::string disk = daemon_.dir().Join("disk");
  const std::string target = disk + "/films";
  const std::string linked = daemon_.dir().Join("Films");
  const std::vector<std::string> names = {"Film A (2001).mkv", "Film B (2002).mkv", "Extras/Film C (2003).mkv"};
  for (const auto& name : names) daemon_.dir().WriteFile("disk/films/" + name, std::string(4096, 'v'));
  fs::create_symlink(target, linked);
  fs::create_symlink(disk, daemon_.dir().Join("disk-link"));
  // The whole map is compared, so a row under the target's spelling, a second row for a film or a
  // missing film all make it false.
  auto one_row_each = [&] {
    std::map<std::string, int> expected;
    for (const auto& name : names) expected[linked + "/" + name] = 1;
    return RowsByPath(db_) == expected;
  };

  ASSERT_EQ(Text(daemon_.Command("addWatchFolder", "path=" + linked), "status"), "success");
  ASSERT_TRUE(test::WaitUntil(one_row_each, 60s, 50ms)) << daemon_.Log();
  ASSERT_TRUE(test::WaitUntil([&] { return cloud_->Requests("/api/media-library/add").Size() == names.size(); },
                              30s, 50ms))
      << daemon_.Log();

  const std::string finished = "scan of " + linked + " finished";
  // This is 1 if the scan begun by the add has already logged its end, and the wait below then
  // needs a second such line; otherwise it is 0 and one line is enough.
  const size_t scans = daemon_.Log().find(finished) == std::string::npos ? 0 : 1;
  // The scan is asked for by the target's path, while the awaited log line names the link: the
  // request has to be mapped to the folder as it was added.
  ASSERT_EQ(Text(daemon_.Command("scanWatchFolder", "path=" + target), "status"), "success");
  EXPECT_TRUE(test::WaitUntil(
      [&] {
        const std::string log = daemon_.Log();
        size_t count = 0;
        for (size_t at = log.find(finished); at != std::string::npos; at = log.find(finished, at + 1)) ++count;
        return count > scans;
      },
      30s, 50ms))
      << daemon_.Log();
  JsonObject film;
  film.SetString("path", target + "/Film A (2001).mkv");
  EXPECT_EQ(daemon_.PostCommand("addMediaFile", film).ToJsonString(), "{ }") << "known under the link's spelling";
  // Both the real parent and a link to it contain the watched films, so taking either would reach
  // each film by a second path.
  for (const std::string& parent : {disk, daemon_.dir().Join("disk-link")}) {
    EXPECT_EQ(Text(daemon_.Command("addWatchFolder", "path=" + parent), "status"), "error") << parent;
  }
  JsonArray list;
  ASSERT_TRUE(JsonObject(daemon_.Command("getWatchFolderList")).GetArray("data", list));
  ASSERT_EQ(list.Size(), 1u);
  EXPECT_EQ(Text(list[0], "path"), linked);

  // Whatever the scan and the hand-made add would have added is in by the
  // time a new film in the folder is.
  daemon_.dir().WriteFile("disk/films/Film D (2004).mkv", std::string(4096, 'v'));
  ASSERT_TRUE(test::WaitUntil([&] { return RowsByPath(db_).size() >= names.size() + 1; }, 30s, 50ms))
      << daemon_.Log();
  std::map<std::string, int> rows = RowsByPath(db_);
  // The new film was written through the target's path, yet it too must be recorded under the
  // link.
  for (const auto& [path, count] : rows) {
    EXPECT_TRUE(path.starts_with(linked + "/")) << path;
    EXPECT_EQ(count, 1) << path;
  }
  EXPECT_EQ(rows.size(), names.size() + 1);
  // Three films and the late one make 4 descriptions; a fifth would mean that a film was described
  // again under another spelling.
  EXPECT_EQ(cloud_->Requests("/api/media-library/add", static_cast<int>(names.size()) + 1).Size(), names.size() + 1);
}

}  // namespace
}  // namespace LURNA
