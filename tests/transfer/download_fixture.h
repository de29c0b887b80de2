#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "foundation/logger.h"
#include "support/temp_dir.h"

namespace LURNA::test {

// An application-data folder of the test's own and the logger named as the
// daemon names it, so that the task files lie under
// <appdata>/LURNA/LuSync/cache/downloadmanager.
class DownloadFilesFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    old_name_ = Logger::Instance().Name();
    Logger::Instance().SetName("LuSync");
  }
  void TearDown() override { Logger::Instance().SetName(old_name_); }

  [[nodiscard]] std::string FilesFolder() const { return appdata_.path() + "/LURNA/LuSync/cache/downloadmanager"; }
  [[nodiscard]] std::string TodoFile() const { return FilesFolder() + "/lums_dlm_todo_profileid.json"; }
  [[nodiscard]] std::string DoneFile() const { return FilesFolder() + "/lums_dlm_done_profileid.json"; }

  TempDir appdata_;
  ScopedEnv appdata_env_{"APPDATA", appdata_.path()};

 private:
  std::string old_name_;
};

}  // namespace LURNA::test
