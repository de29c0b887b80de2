/*
 * Runs the file helpers on real files in a temporary directory while the log is captured, so that
 * a failure can be checked by its result and by its log line. Several helpers turn a filesystem
 * error into false, -1 or 0, whereas IsSamePath lets the exception out. Log counts add up within a
 * test, so moving or adding a failing call changes the numbers expected after it.
 */
#include "foundation/file_utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "support/captured_log.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace LURNA {
namespace {

// GoogleTest builds a new fixture object for each test, so no test sees the files or log lines of
// another.
class FileUtilsTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
  test::CapturedLog log_;
};

TEST_F(FileUtilsTest, TestsAndQueries) {
  std::string file = dir_.WriteFile("a/movie.mkv", "12345");
  std::string folder = dir_.Join("a");
  std::string missing = dir_.Join("missing");

  EXPECT_TRUE(Exists(file));
  EXPECT_FALSE(Exists(missing));
  EXPECT_TRUE(IsRegular(file));
  EXPECT_FALSE(IsRegular(folder));
  EXPECT_FALSE(IsRegular(missing));
  EXPECT_TRUE(IsValidFile(file));
  EXPECT_TRUE(IsValidDirectory(folder));
  EXPECT_FALSE(IsValidDirectory(file));
  EXPECT_TRUE(IsValidPath(file));
  EXPECT_TRUE(IsValidPath(folder));
  EXPECT_FALSE(IsValidPath(missing));
  // A missing path is an ordinary answer for these queries, not an error, so nothing may be logged
  // up to here.
  EXPECT_EQ(log_.Count("filesystem_error"), 0u) << log_.All();

  EXPECT_EQ(FileSize(file), 5);
  // -1 keeps a failure apart from the size 0 of an empty file.
  EXPECT_EQ(FileSize(missing), -1);
  EXPECT_EQ(log_.Count("[LURNA::FileSize] filesystem_error"), 1u);
  EXPECT_EQ(FileSize(folder), -1);
  EXPECT_EQ(log_.Count("[LURNA::FileSize] filesystem_error"), 2u);

  // The 5 seconds allow for the time between writing the file and this check.
  EXPECT_NEAR(static_cast<double>(LastWriteTime(file)), static_cast<double>(std::time(nullptr)), 5);
  EXPECT_EQ(LastWriteTime(missing), 0);
}

TEST_F(FileUtilsTest, CheckCreateDirectoryCreatesOneLevelOwnerOnly) {
  EXPECT_TRUE(CheckCreateDirectory(dir_.Join("one")));
  struct stat st {};
  ASSERT_EQ(::stat(dir_.Join("one").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  size_t errors = log_.Count("filesystem_error");
  EXPECT_TRUE(CheckCreateDirectory(dir_.Join("one")));  // exists: no log line
  EXPECT_EQ(log_.Count("filesystem_error"), errors);

  // Only the last level is created: with the parent missing the call fails, and the parent must
  // not appear either.
  EXPECT_FALSE(CheckCreateDirectory(dir_.Join("no/parent")));
  EXPECT_FALSE(Exists(dir_.Join("no")));
  std::string file = dir_.WriteFile("file", "x");
  EXPECT_FALSE(CheckCreateDirectory(file));
  // The two lines come from the missing parent and from the file standing in the folder's place.
  EXPECT_EQ(log_.Count("[LURNA::CheckCreateDirectory] filesystem_error"), 2u);
}

// Either thread may find that the other has just made the folder, and that must still count as
// success. Each round takes a new name, because a folder left from an earlier round would end the
// race before it began.
TEST_F(FileUtilsTest, TwoThreadsCreatingTheSameFolderBothSucceed) {
  for (int round = 0; round < 50; ++round) {
    std::string path = dir_.Join("race" + std::to_string(round));
    bool a = false, b = false;
    std::thread t1([&] { a = CheckCreateDirectory(path); });
    std::thread t2([&] { b = CheckCreateDirectory(path); });
    t1.join();
    t2.join();
    EXPECT_TRUE(a && b) << round;
  }
}

TEST_F(FileUtilsTest, Remove) {
  // A path that is already gone counts as removed.
  EXPECT_TRUE(Remove(dir_.Join("missing")));
  std::string file = dir_.WriteFile("gone.txt", "x");
  EXPECT_TRUE(Remove(file));
  EXPECT_FALSE(Exists(file));
  dir_.WriteFile("full/child.txt", "x");
  // A folder with content is refused and kept whole; there is no recursive delete here.
  EXPECT_FALSE(Remove(dir_.Join("full")));
  EXPECT_EQ(log_.Count("[LURNA::Remove] filesystem_error"), 1u);
  EXPECT_TRUE(Exists(dir_.Join("full/child.txt")));
}

TEST_F(FileUtilsTest, RenameNeverReplacesAnExistingTarget) {
  std::string from = dir_.WriteFile("from.txt", "from");
  std::string to = dir_.WriteFile("to.txt", "to");
  // The plain POSIX rename would silently replace the target, so this refusal is what protects an
  // existing file.
  EXPECT_FALSE(Rename(from, to));
  EXPECT_EQ(test::ReadFile(from), "from");
  EXPECT_EQ(test::ReadFile(to), "to");
  EXPECT_EQ(log_.Count("[LURNA::Rename] filesystem_error"), 1u);

  std::string fresh = dir_.Join("fresh.txt");
  EXPECT_TRUE(Rename(from, fresh));
  EXPECT_FALSE(Exists(from));
  EXPECT_EQ(test::ReadFile(fresh), "from");
  EXPECT_FALSE(Rename(dir_.Join("missing"), dir_.Join("other")));
}

TEST_F(FileUtilsTest, IsSubPathFollowsObjectsNotTexts) {
  dir_.WriteFile("a/b/c.mkv", "x");
  const std::string a = dir_.Join("a");
  EXPECT_TRUE(IsSubPath(dir_.Join("a/b/c.mkv"), a));
  EXPECT_TRUE(IsParentPath(a, dir_.Join("a/b/c.mkv")));
  // Not its own ancestor, however the path is spelled.
  for (const char* self : {"a", "a/", "a/.", "a/b/..", "a/./b/../"}) EXPECT_FALSE(IsSubPath(dir_.Join(self), a)) << self;
  EXPECT_TRUE(IsSubPath(dir_.Join("a/b/"), a));
  EXPECT_TRUE(IsSubPath(dir_.Join("a/b/."), a));
  // The parent's spelling is resolved too: a/b/../b/.. is a itself.
  EXPECT_TRUE(IsSubPath(dir_.Join("a/b/c.mkv"), dir_.Join("a/b/../b/..")));
  fs::create_directory_symlink(a, dir_.Join("link"));
  // The file's path does not contain "link"; it matches because the link leads to the same folder
  // as a.
  EXPECT_TRUE(IsSubPath(dir_.Join("a/b/c.mkv"), dir_.Join("link")));
  EXPECT_FALSE(IsSubPath(a, dir_.Join("a/b")));
  EXPECT_TRUE(IsSamePath(a, dir_.Join("link")));
  // With neither path on disk there is nothing to compare, so callers must be ready for the
  // exception.
  EXPECT_THROW((void)IsSamePath(dir_.Join("x1"), dir_.Join("x2")), fs::filesystem_error);
}

TEST_F(FileUtilsTest, RemoveDirectoryFilesByPrefixInTheWholeTree) {
  dir_.WriteFile("t/.lu_tmp_a", "x");
  dir_.WriteFile("t/keep.mkv", "x");
  dir_.WriteFile("t/sub/.lu_tmp_b", "x");
  dir_.WriteFile("t/sub/keep.srt", "x");
  // The empty suffix sets no condition, so the prefix alone decides, and true takes in the
  // sub-folders.
  RemoveDirectoryFiles(dir_.Join("t"), ".lu_tmp_", "", true);
  EXPECT_FALSE(Exists(dir_.Join("t/.lu_tmp_a")));
  EXPECT_FALSE(Exists(dir_.Join("t/sub/.lu_tmp_b")));
  EXPECT_TRUE(Exists(dir_.Join("t/keep.mkv")));
  EXPECT_TRUE(Exists(dir_.Join("t/sub/keep.srt")));
  EXPECT_EQ(log_.Count("[LuUtils] RemoveDirectoryFiles: Not support unicode"), 2u);  // once per folder
}

TEST_F(FileUtilsTest, RemoveDirectoryFilesNeverFollowsLinks) {
  dir_.WriteFile("outside/.lu_tmp_precious", "x");
  dir_.WriteFile("t/loop/.lu_tmp_x", "x");
  // One link leads out of the tree and the other back to its top. Following the first would delete
  // a file outside, following the second would go round in a loop.
  fs::create_directory_symlink(dir_.Join("outside"), dir_.Join("t/outside_link"));
  fs::create_directory_symlink(dir_.Join("t"), dir_.Join("t/loop/back"));
  RemoveDirectoryFiles(dir_.Join("t"), ".lu_tmp_", "", true);
  EXPECT_TRUE(Exists(dir_.Join("outside/.lu_tmp_precious")));
  EXPECT_FALSE(Exists(dir_.Join("t/loop/.lu_tmp_x")));

  // Suffix match without recursion leaves sub-folders alone.
  dir_.WriteFile("s/a.part", "x");
  dir_.WriteFile("s/deep/b.part", "x");
  RemoveDirectoryFiles(dir_.Join("s"), "", ".part", false);
  EXPECT_FALSE(Exists(dir_.Join("s/a.part")));
  EXPECT_TRUE(Exists(dir_.Join("s/deep/b.part")));
}

TEST_F(FileUtilsTest, SafeRemoveFilesMatchesWholeNames) {
  dir_.WriteFile("r/a.tmp", "x");
  dir_.WriteFile("r/a.tmp.bak", "x");
  dir_.WriteFile("r/sub/b.tmp", "x");
  // The pattern has to cover the whole name: in a.tmp.bak it fits only the first five characters,
  // so that file stays. Sub-folders are searched as well.
  EXPECT_TRUE(SafeRemoveFilesInDirectory(dir_.Join("r"), R"(.*\.tmp)"));
  EXPECT_FALSE(Exists(dir_.Join("r/a.tmp")));
  EXPECT_FALSE(Exists(dir_.Join("r/sub/b.tmp")));
  EXPECT_TRUE(Exists(dir_.Join("r/a.tmp.bak")));

  EXPECT_FALSE(SafeRemoveFilesInDirectory(dir_.Join("missing"), ".*"));
  // A malformed pattern is reported as false; no regex exception reaches the caller.
  EXPECT_FALSE(SafeRemoveFilesInDirectory(dir_.Join("r"), "(unclosed"));
  EXPECT_TRUE(log_.Contains("SafeRemoveFilesInDirectory(dir:'"));
}

TEST_F(FileUtilsTest, SafeRemoveDirectoryRemovesNothing) {
  dir_.WriteFile("full/x", "x");
  CheckCreateDirectory(dir_.Join("empty"));
  // True does not mean that the folder was deleted: the full and the empty one both return it, and
  // only the missing one gives false.
  EXPECT_TRUE(SafeRemoveDirectory(dir_.Join("full")));
  EXPECT_TRUE(log_.Contains("is not empty! can't delete it!"));
  EXPECT_TRUE(SafeRemoveDirectory(dir_.Join("empty")));
  EXPECT_TRUE(Exists(dir_.Join("empty")));
  EXPECT_FALSE(SafeRemoveDirectory(dir_.Join("missing")));
}

TEST_F(FileUtilsTest, ReadFileToString) {
  // The old content shows that a read replaces the string, even when the file is empty.
  std::string out = "stale";
  EXPECT_TRUE(ReadFileToString(dir_.WriteFile("empty", ""), out));
  EXPECT_EQ(out, "");
  EXPECT_TRUE(ReadFileToString(dir_.WriteFile("text", "line1\r\nline2"), out));
  EXPECT_EQ(out, "line1\r\nline2");
  // The explicit length 5 gets the zero byte into the file; a bare literal would stop before it.
  // The read ends at that byte and gives "ab", so this function does not suit binary files.
  EXPECT_TRUE(ReadFileToString(dir_.WriteFile("zero", std::string("ab\0cd", 5)), out));
  EXPECT_EQ(out, "ab");
  EXPECT_FALSE(ReadFileToString(dir_.Join("missing"), out));
}

// Dots in folder names do not count, and the letter case is kept. Unlike
// std::filesystem::path::extension, a name such as .hidden is all extension.
TEST(FileExtensionTest, FromTheLastDotOfTheFileName) {
  struct Case {
    const char* path;
    const char* expected;
  } cases[] = {
      {"dir/movie.part1.MKV", ".MKV"}, {"dir.d/readme", ""}, {".hidden", ".hidden"},
      {"dir/.hidden", ".hidden"},      {"a.b/c.d", ".d"},     {"noext", ""},
      {"trailing.", "."},
  };
  for (const auto& c : cases) EXPECT_EQ(GetFileExtension(c.path), c.expected) << c.path;
}

}  // namespace
}  // namespace LURNA
