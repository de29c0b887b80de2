/*
 * Checks where the folder getters place an application's data and that asking for a path also
 * creates it. The fixture tests point APPDATA at a temporary directory, while the AppDataRootTest
 * cases go down the fallbacks: XDG_DATA_HOME, then HOME, then the current folder. Environment and
 * current folder belong to the whole process, so these cases set them before the first getter
 * call.
 */
#include "foundation/app_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "foundation/file_utils.h"
#include "support/temp_dir.h"

namespace LURNA {
namespace {

// The order of the members matters: the other two are initialised from dir_, so it has to be
// declared first.
class AppFoldersTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
  test::ScopedEnv appdata_{"APPDATA", dir_.path()};
  std::string root_ = dir_.Join("LURNA");
};

// An empty application name gives Default and drops the profile "x", while a named one gets its
// profile after an underscore, as in LuSync_2.
TEST_F(AppFoldersTest, FolderNames) {
  struct Case {
    std::string got;
    std::string expected;
  } cases[] = {
      {GetAppDataRoot(), root_},
      {GetProfileFolder("", "x"), root_ + "/Default"},
      {GetProfileFolder("LuSync", ""), root_ + "/LuSync"},
      {GetProfileFolder("LuSync", "2"), root_ + "/LuSync_2"},
      {GetConfFolder("Common", ""), root_ + "/Common/conf"},
      {GetLogsFolder("LuSync", ""), root_ + "/LuSync/logs"},
      {GetCacheFolder("LuSync", ""), root_ + "/LuSync/cache"},
      {GetCacheSubFolder("", "LuSync", ""), root_ + "/LuSync/cache"},
      {GetCacheSubFolder("encoded", "LuSync", ""), root_ + "/LuSync/cache/encoded"},
      {GetPhotoCacheFolder("", "LuSync", ""), root_ + "/LuSync/cache/photo"},
      {GetPhotoCacheFolder("thumbs", "LuSync", ""), root_ + "/LuSync/cache/photo/thumbs"},
      {GetDbFolder("LuSync", ""), root_ + "/LuSync/db"},
  };
  // The getters ran while the table was built, so the folders must be on disk by now.
  for (const auto& c : cases) {
    EXPECT_EQ(c.got, c.expected);
    EXPECT_TRUE(IsValidDirectory(c.expected)) << c.expected;
    struct stat st {};
    ASSERT_EQ(::stat(c.expected.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << c.expected;
  }
}

TEST_F(AppFoldersTest, CreateCacheSubPath) {
  EXPECT_FALSE(CreateCacheSubPath("", "a/b"));
  EXPECT_FALSE(CreateCacheSubPath("LuSync", ""));
  // Empty parts from leading, doubled and trailing slashes are skipped, which leaves a/b/c.
  EXPECT_TRUE(CreateCacheSubPath("LuSync", "/a//b/c/"));
  EXPECT_TRUE(IsValidDirectory(root_ + "/LuSync/cache/a/b/c"));
}

TEST(AppDataRootTest, XdgDataHomeWhenAppdataIsUnset) {
  test::TempDir dir;
  test::ScopedEnv appdata("APPDATA", std::nullopt);
  // Nothing here makes data/home, so creating the root has to create its parents too.
  test::ScopedEnv xdg("XDG_DATA_HOME", dir.Join("data/home"));
  EXPECT_EQ(GetAppDataRoot(), dir.Join("data/home/LURNA"));
  EXPECT_TRUE(IsValidDirectory(dir.Join("data/home/LURNA")));
}

TEST(AppDataRootTest, HomeLocalShareWhenXdgIsUnset) {
  test::TempDir dir;
  // An empty APPDATA is passed over like a missing one.
  test::ScopedEnv appdata("APPDATA", "");
  test::ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  test::ScopedEnv home("HOME", dir.path());
  EXPECT_EQ(GetLogsFolder("LuSync", ""), dir.Join(".local/share/LURNA/LuSync/logs"));
}

TEST(AppDataRootTest, CurrentFolderWhenNothingIsSet) {
  test::TempDir dir;
  test::ScopedEnv appdata("APPDATA", std::nullopt);
  test::ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  test::ScopedEnv home("HOME", std::nullopt);
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  std::string root = GetAppDataRoot();
  std::string logs = GetLogsFolder("LuSync", "");
  std::filesystem::current_path(old);
  // The system reports the current folder with links resolved, so the temporary path must be
  // resolved before comparing.
  EXPECT_EQ(root, std::filesystem::canonical(dir.path()).string());
  EXPECT_EQ(logs, root + "/LuSync/logs");
  // This fallback adds no LURNA level. The check searches the whole path, so the temporary
  // folder's own name must not contain that text.
  EXPECT_EQ(logs.find("LURNA"), std::string::npos);
}

TEST(ExecutableDirectoryTest, IsTheFolderOfThisTest) {
  std::string dir = GetExecutableDirectory();
  EXPECT_TRUE(IsValidDirectory(dir));
  EXPECT_TRUE(IsValidFile(dir + "/foundation_test"));
}

}  // namespace
}  // namespace LURNA
