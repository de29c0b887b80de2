/*
 * Checks saving JSON to a file and loading it back, each test in a temporary folder of its own.
 * The save tests look at the file's text, its mode and the number of files in the folder, so a
 * save that leaves something behind is noticed. The load tests reuse one value through a row of
 * failures to see that none of them alters it.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "foundation/json.h"
#include "support/captured_log.h"
#include "support/temp_dir.h"

namespace LURNA {
namespace {

class JsonFileTest : public ::testing::Test {
 protected:
  // Counts what lies directly in the folder; after a save to one path a result of 2 means a
  // leftover temporary file.
  [[nodiscard]] size_t FilesInDir() const {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_.path())) ++n;
    return n;
  }

  test::TempDir dir_;
  test::CapturedLog log_;
};

TEST_F(JsonFileTest, SaveWritesThePrettyTextOwnerOnly) {
  JsonObject object;
  object.SetString("path", "/a/b");
  object.SetDouble("d", 0.5);
  std::string path = dir_.Join("state.json");
  ASSERT_TRUE(object.SaveToFile(path));
  EXPECT_EQ(test::ReadFile(path), "{\n  \"path\": \"\\/a\\/b\",\n  \"d\": 0.500000\n}\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Replacing an existing (even read-only, world-readable) file.
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  // An ordinary user could not open the 0444 file for writing, so the save has to put a new file
  // in its place. The mode checked below then comes from the save and not from the old file.
  ASSERT_TRUE(Json("[]").SaveToFile(path));
  EXPECT_EQ(test::ReadFile(path), "[]\n");
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(FilesInDir(), 1u);  // no temporary file left
  EXPECT_TRUE(log_.Messages().empty()) << log_.All();
}

TEST_F(JsonFileTest, SaveFailures) {
  EXPECT_FALSE(JsonObject().SaveToFile(""));
  std::string file = dir_.WriteFile("plain", "x");
  EXPECT_FALSE(JsonObject().SaveToFile(file + "/child.json"));  // the parent is a file
  EXPECT_FALSE(JsonObject().SaveToFile(dir_.Join("missing/child.json")));
  EXPECT_EQ(test::ReadFile(file), "x");
}

// A write that fails half-way (here: beyond the file-size limit, which binds
// root too) leaves the old file whole and no temporary file behind.
TEST_F(JsonFileTest, FailedWriteKeepsTheOldFile) {
  std::string path = dir_.WriteFile("state.json", "{\"old\": true}");
  JsonObject big;
  big.SetString("blob", std::string(64 * 1024, 'x'));

  struct sigaction ignore {}, old_action {};
  // SIGXFSZ ends the process by default. While it is ignored, a write beyond the limit fails with
  // an error that SaveToFile can report.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old_action), 0);
  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit limit = old_limit;
  // Only the soft limit is lowered, so it can be raised again without privileges. The 64 KiB blob
  // cannot fit into 4096 bytes.
  limit.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  // The result is checked only after the limit and the signal handler are restored, so the
  // assertions do not run under them.
  bool saved = big.SaveToFile(path);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::sigaction(SIGXFSZ, &old_action, nullptr);

  EXPECT_FALSE(saved);
  EXPECT_EQ(test::ReadFile(path), "{\"old\": true}");
  EXPECT_EQ(FilesInDir(), 1u);
}

TEST_F(JsonFileTest, LoadRoundTrip) {
  JsonObject object(Json(R"({"b": [1, 2.5, "x/y"], "a": {"n": null}})"));
  std::string path = dir_.Join("round.json");
  ASSERT_TRUE(object.SaveToFile(path));
  Json loaded;
  ASSERT_TRUE(loaded.LoadFromFile(path));
  EXPECT_EQ(loaded.ToJsonString(), R"({ "b": [ 1, 2.500000, "x\/y" ], "a": { "n": null } })");

  // Any type is taken, also by a JsonObject; doubles print in the common form.
  std::string array_file = dir_.WriteFile("array.json", "[1, 2.5]\n");
  JsonObject target;
  ASSERT_TRUE(target.LoadFromFile(array_file));
  EXPECT_EQ(target.ToJsonString(), "[ 1, 2.500000 ]");
  EXPECT_TRUE(log_.Messages().empty()) << log_.All();
}

TEST_F(JsonFileTest, LoadFailures) {
  Json value("[7]");
  EXPECT_FALSE(value.LoadFromFile(""));
  EXPECT_FALSE(value.LoadFromFile(dir_.Join("missing.json")));
  EXPECT_TRUE(log_.Messages().empty()) << log_.All();  // a missing file is no error

  struct {
    const char* name;
    const char* content;  // nullptr: a folder
  } broken[] = {{"empty.json", ""}, {"broken.json", "{\"a\": "}, {"text.json", "hello"}, {"folder", nullptr}};
  for (const auto& b : broken) {
    std::string path = b.content ? dir_.WriteFile(b.name, b.content) : dir_.Join(b.name);
    // The path exists but cannot be read as a file, so unlike a missing file it has to be logged.
    if (!b.content) std::filesystem::create_directory(path);
    EXPECT_FALSE(value.LoadFromFile(path)) << b.name;
    // Each case has its own path, so the count stays 1 although the log collects lines over the
    // whole loop.
    EXPECT_EQ(log_.Count("Error load json from: " + path), 1u) << b.name << "\n" << log_.All();
  }
  EXPECT_EQ(value.ToJsonString(), "[ 7 ]");  // unchanged by every failure
}

}  // namespace
}  // namespace LURNA
