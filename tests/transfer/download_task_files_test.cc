/*
 * Tests the to-do and done files on their own, without a manager or a server. After Init each
 * added task goes into a list in memory and into its file; LoadAll reads both files back, and
 * GetPendingTasks gives the to-do entries whose address is not among the done ones. The tests
 * check the exact text written, the values filled in on reading, and what happens to files that
 * cannot be read or created. Many of them write the files by hand first and then load them.
 */
#include "transfer/download_task_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "download_fixture.h"
#include "support/captured_log.h"

namespace fs = std::filesystem;

namespace LURNA {
namespace {

// Sets the five values that the file stores; the folder is the same for all tasks and is never
// touched on disk.
DownloadTask MakeTask(const std::string& url, const std::string& file, int status, int priority) {
  DownloadTask task;
  task.iUrl = url;
  task.iFileName = file;
  task.iDirectory = "/downloads";
  task.iStatus = status;
  task.iPriority = priority;
  return task;
}

class DownloadTaskFilesTest : public test::DownloadFilesFixture {
 protected:
  // Creates the folder itself, because the tests write before the code under test has made it.
  // Each call replaces the whole file, and the temporary stream closes it at the end of the
  // statement, so it can be read at once.
  void WriteTodo(const std::string& text) {
    fs::create_directories(FilesFolder());
    std::ofstream(TodoFile()) << text;
  }
  void WriteDone(const std::string& text) {
    fs::create_directories(FilesFolder());
    std::ofstream(DoneFile()) << text;
  }
  // Not initialised by the fixture; tests that need the paths call Init themselves.
  DownloadTaskFiles files_;
};

TEST_F(DownloadTaskFilesTest, WritesTheExactLayoutOnlyOnceInitialised) {
  files_.AddTodo(MakeTask("http://a/x.mp4", "x.mp4", 105, 100));
  EXPECT_FALSE(fs::exists(FilesFolder())) << "nothing is written before Init";

  ASSERT_TRUE(files_.Init());
  EXPECT_EQ(files_.TodoPath(), TodoFile());
  EXPECT_EQ(files_.DonePath(), DoneFile());
  files_.AddTodo(MakeTask("http://a/x.mp4", "x.mp4", 105, 100));
  files_.AddTodo(MakeTask("http://a/y.srt", "y.srt", 105, 200));
  // Finishing a task adds it to the done file and leaves the to-do file alone, so x.mp4 is still
  // listed there below.
  files_.AddDone(MakeTask("http://a/x.mp4", "x.mp4", 105, 100));
  // Compared byte by byte: slashes are escaped, the keys keep this order, entries follow the order
  // of adding, and a line break ends the file.
  EXPECT_EQ(test::ReadFile(TodoFile()),
            "{\n"
            "  \"data\": [\n"
            "    {\n"
            "      \"url\": \"http:\\/\\/a\\/x.mp4\",\n"
            "      \"file\": \"x.mp4\",\n"
            "      \"path\": \"\\/downloads\",\n"
            "      \"status\": 105,\n"
            "      \"priority\": 100\n"
            "    },\n"
            "    {\n"
            "      \"url\": \"http:\\/\\/a\\/y.srt\",\n"
            "      \"file\": \"y.srt\",\n"
            "      \"path\": \"\\/downloads\",\n"
            "      \"status\": 105,\n"
            "      \"priority\": 200\n"
            "    }\n"
            "  ]\n"
            "}\n");
  std::vector<DownloadTask> done;
  DownloadTaskFiles::LoadDownloadTaskFile(DoneFile(), done);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].iUrl, "http://a/x.mp4");

  // After Reset nothing more is written; the lists stay.
  files_.Reset();
  files_.AddTodo(MakeTask("http://a/z.mp4", "z.mp4", 105, 100));
  std::vector<DownloadTask> todo;
  DownloadTaskFiles::LoadDownloadTaskFile(TodoFile(), todo);
  EXPECT_EQ(todo.size(), 2u);
  // The third task reached neither the file nor the list, because adding has no effect after
  // Reset.
  EXPECT_EQ(files_.TodoList().size(), 2u);
}

TEST_F(DownloadTaskFilesTest, ReadsEachEntryWithInitialValuesForWhatIsMissing) {
  // Covers a full entry, missing values, empty ones, values of the wrong type and an element that
  // is no object at all.
  WriteTodo(R"({"data": [
    {"url": "http://a/1", "file": "one", "path": "/p", "priority": 7, "status": 101},
    {"url": "http://a/2", "file": "two"},
    {"url": "http://a/3", "file": "", "path": "", "priority": "250"},
    {"url": 5, "file": ["no"], "priority": true},
    "not an object"
  ]})");
  std::vector<DownloadTask> tasks;
  DownloadTaskFiles::LoadDownloadTaskFile(TodoFile(), tasks);
  // The number in the string "250" is accepted, but true is not and gives the initial 100. A
  // missing or empty path becomes ".", and even the plain string yields an entry, so five elements
  // give five tasks.
  const struct {
    const char* url;
    const char* file;
    const char* path;
    int priority;
  } expected[] = {{"http://a/1", "one", "/p", 7},
                  {"http://a/2", "two", ".", 100},
                  {"http://a/3", "", ".", 250},
                  {"", "", ".", 100},
                  {"", "", ".", 100}};
  // Stops the test on a different count, since the loop uses the same index for both lists.
  ASSERT_EQ(tasks.size(), std::size(expected));
  for (size_t i = 0; i < tasks.size(); ++i) {
    EXPECT_EQ(tasks[i].iUrl, expected[i].url) << "entry " << i;
    EXPECT_EQ(tasks[i].iFileName, expected[i].file) << "entry " << i;
    EXPECT_EQ(tasks[i].iDirectory, expected[i].path) << "entry " << i;
    EXPECT_EQ(tasks[i].iPriority, expected[i].priority) << "entry " << i;
    EXPECT_EQ(tasks[i].iStatus, 100) << "status is not read, entry " << i;
  }
}

TEST_F(DownloadTaskFilesTest, PendingTasksAreTheFirstToDoEntryOfEachAddressNotDone) {
  WriteTodo(R"({"data": [{"url": "http://a/b", "file": "first"}, {"url": "http://a/a", "file": "a"},
                          {"url": "http://a/b", "file": "second"}, {"url": "http://a/c", "file": "c"}]})");
  WriteDone(R"({"data": [{"url": "http://a/c", "file": "c"}]})");
  ASSERT_TRUE(files_.Init());
  files_.LoadAll();
  std::map<std::string, DownloadTask> pending;
  // An entry from before, to show that GetPendingTasks replaces the map's content instead of
  // adding to it.
  pending["stale"] = DownloadTask();
  files_.GetPendingTasks(pending);
  // Of the four entries the second b is a repeat and c is done, which leaves a and b.
  ASSERT_EQ(pending.size(), 2u);
  // The map sorts by address, so a comes first although b stands first in the file.
  EXPECT_EQ(pending.begin()->first, "http://a/a");
  EXPECT_EQ(pending["http://a/b"].iFileName, "first");

  files_.ClearLists();
  files_.GetPendingTasks(pending);
  EXPECT_TRUE(pending.empty());
  EXPECT_TRUE(fs::exists(TodoFile())) << "ClearLists leaves the files";
  files_.DeleDownloadTaskFile();
  EXPECT_FALSE(fs::exists(TodoFile()));
  EXPECT_FALSE(fs::exists(DoneFile()));
}

TEST_F(DownloadTaskFilesTest, DamagedFilesAreKeptAsBadAndReadAsEmpty) {
  const struct {
    const char* name;
    const char* text;
  } cases[] = {{"not JSON", "{\"data\": [ {\"url\": "},
               {"not an object", "[1, 2]"},
               {"no data array", "{\"data\": {}}"},
               {"empty file", ""}};
  for (const auto& c : cases) {
    WriteTodo(c.text);
    test::CapturedLog log;
    // Starts with one task in it, so that an empty result has to come from the load.
    std::vector<DownloadTask> tasks{DownloadTask()};
    DownloadTaskFiles::LoadDownloadTaskFile(TodoFile(), tasks);
    EXPECT_TRUE(tasks.empty()) << c.name;
    EXPECT_FALSE(fs::exists(TodoFile())) << c.name;
    EXPECT_EQ(test::ReadFile(TodoFile() + ".bad"), c.text) << c.name;
    EXPECT_TRUE(log.Contains("Damaged task file kept as")) << c.name << ": " << log.All();
  }
  // The earlier ones were kept too, each one place further.
  EXPECT_EQ(test::ReadFile(TodoFile() + ".bad.3"), cases[0].text);
  EXPECT_EQ(test::ReadFile(TodoFile() + ".bad.1"), cases[2].text);
  // A missing file is simply empty.
  std::vector<DownloadTask> tasks{DownloadTask()};
  DownloadTaskFiles::LoadDownloadTaskFile(DoneFile(), tasks);
  EXPECT_TRUE(tasks.empty());
}

TEST_F(DownloadTaskFilesTest, EveryDamagedFileIsKeptUpToTheTenNewest) {
  test::CapturedLog log;
  // Two more than the ten that are kept: the 11th pushes out the 1st and the 12th the 2nd, hence
  // the two log messages below.
  for (int i = 1; i <= 12; ++i) {
    WriteTodo("damaged " + std::to_string(i));
    std::vector<DownloadTask> tasks;
    DownloadTaskFiles::LoadDownloadTaskFile(TodoFile(), tasks);
    EXPECT_FALSE(fs::exists(TodoFile())) << i;
  }
  // Newest first: NAME.bad holds the 12th, NAME.bad.9 the 3rd.
  const struct {
    const char* suffix;
    const char* text;
  } kept[] = {{".bad", "damaged 12"},  {".bad.1", "damaged 11"}, {".bad.2", "damaged 10"}, {".bad.3", "damaged 9"},
              {".bad.4", "damaged 8"}, {".bad.5", "damaged 7"},  {".bad.6", "damaged 6"},  {".bad.7", "damaged 5"},
              {".bad.8", "damaged 4"}, {".bad.9", "damaged 3"}};
  for (const auto& k : kept) EXPECT_EQ(test::ReadFile(TodoFile() + k.suffix), k.text) << k.suffix;
  EXPECT_FALSE(fs::exists(TodoFile() + ".bad.10"));
  size_t files = 0;
  // Counts the whole folder, so a leftover under any other name would show as well.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(FilesFolder())) ++files;
  EXPECT_EQ(files, 10u);
  EXPECT_EQ(log.Count("Removed the oldest damaged task file '" + TodoFile() + ".bad.9'"), 2u) << log.All();
}

TEST_F(DownloadTaskFilesTest, AFolderThatCannotBeMadeGivesAnEmptyPathAndNoFile) {
  // The cache folder's place is taken by a file.
  fs::create_directories(appdata_.path() + "/LURNA/LuSync/cache");
  std::ofstream(FilesFolder()) << "in the way";
  test::CapturedLog log;
  EXPECT_EQ(DownloadTaskFiles::SetFileName("lums_dlm_todo"), "");
  EXPECT_TRUE(log.Contains("Error in DownloadManager::SetFileName.")) << log.All();
  // Init succeeds even without usable paths, so that tasks can still be tracked in memory.
  ASSERT_TRUE(files_.Init());
  files_.AddTodo(MakeTask("http://a/x", "x", 105, 100));
  EXPECT_EQ(files_.TodoList().size(), 1u) << "the list in memory stays complete";
}

}  // namespace
}  // namespace LURNA
