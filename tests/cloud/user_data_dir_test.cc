/*
 * Checks that account and profile ids map to nested folders below a temporary APPDATA, and that
 * folders are made only on request.
 */
#include "cloud/user_data_dir.h"

#include <gtest/gtest.h>

#include "foundation/file_utils.h"
#include "support/temp_dir.h"

namespace LURNA {
namespace {

class UserDataDirTest : public ::testing::Test {
 protected:
  // Declared first because the two members below read its path while they are initialized.
  test::TempDir appdata_;
  test::ScopedEnv env_{"APPDATA", appdata_.path()};
  std::string users_ = appdata_.Join("LURNA/Users");
};

TEST_F(UserDataDirTest, AccountFolders) {
  EXPECT_EQ(GetUserDataDir(0, false), users_ + "/Unknown");
  // Zero and negative ids share one folder name.
  EXPECT_EQ(GetUserDataDir(-3, false), users_ + "/Unknown");
  EXPECT_FALSE(Exists(users_ + "/Unknown"));
  EXPECT_EQ(GetUserDataDir(42, true), users_ + "/42");
  EXPECT_TRUE(IsValidDirectory(users_ + "/42"));
}

TEST_F(UserDataDirTest, ProfileFoldersBelowTheAccount) {
  ProfileInfo profile;
  profile.account_id = 42;
  profile.id = 7;
  EXPECT_EQ(GetProfileDataDir(profile, true), users_ + "/42/7");
  EXPECT_TRUE(IsValidDirectory(users_ + "/42/7"));
  // A profile id of 0 adds no level, leaving the account's folder.
  profile.id = 0;
  EXPECT_EQ(GetProfileDataDir(profile, false), users_ + "/42");
}

TEST_F(UserDataDirTest, FolderThatCannotBeMadeGivesNothing) {
  // The regular file blocks the folder: creating it yields an empty string, while asking without
  // creation still returns the path.
  appdata_.WriteFile("LURNA/Users/9", "a file where the folder belongs");
  EXPECT_EQ(GetUserDataDir(9, true), "");
  EXPECT_EQ(GetUserDataDir(9, false), users_ + "/9");
}

}  // namespace
}  // namespace LURNA
