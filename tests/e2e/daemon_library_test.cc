// The daemon opens the account's library at login and closes it at logout,
// deauthorisation and shutdown.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "foundation/json.h"
#include "support/fake_cloud.h"
#include "support/test_daemon.h"

namespace LURNA {
namespace {

constexpr char kEmail[] = "libby@example.com";
constexpr char kPassword[] = "pw-libby-1";

std::string Status(const Json& answer) {
  std::string value;
  JsonObject(answer).GetString("status", value);
  return value;
}

size_t Count(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

TEST(DaemonLibraryTest, LoginOpensTheAccountLibraryAndLogoutClosesIt) {
  std::string error;
  auto cloud = test::FakeCloud::Start({std::string(kEmail) + ":" + kPassword}, &error);
  ASSERT_NE(cloud, nullptr) << error;
  test::TestDaemon daemon;
  ASSERT_TRUE(daemon.Start({"-s", "--debug", "--base-url", cloud->BaseUrl()}));
  ASSERT_TRUE(daemon.WaitUntilRunning()) << daemon.Log();
  EXPECT_NE(daemon.Log().find("Initializing LibraryManager ..."), std::string::npos);

  const std::string db = daemon.LogInAndWaitForLibrary(kEmail, kPassword);
  ASSERT_FALSE(db.empty()) << daemon.Log();
  const std::string login = std::string("email=") + kEmail + "&password=" + kPassword;
  EXPECT_EQ(Count(daemon.Log(), "Creating database file: " + db), 1u);
  struct stat info {};
  ASSERT_EQ(stat(db.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  ASSERT_EQ(Status(daemon.Command("logout")), "success");
  ASSERT_TRUE(daemon.WaitForLog("Database '" + db + "' is closed")) << daemon.Log();

  // The second login opens the same file; nothing is created again.
  ASSERT_EQ(Status(daemon.Command("login", login)), "success");
  EXPECT_EQ(Count(daemon.Log(), "Database '" + db + "' is opened"), 2u);
  EXPECT_EQ(Count(daemon.Log(), "Creating database file:"), 1u);
  EXPECT_FALSE(std::filesystem::exists(db + ".bak"));

  ASSERT_EQ(Status(daemon.Command("deauthorise")), "success");
  EXPECT_EQ(Count(daemon.Log(), "Database '" + db + "' is closed"), 2u);

  ASSERT_EQ(Status(daemon.Command("login", login)), "success");
  auto status = daemon.Interrupt();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0) << daemon.Log();
  const std::string log = daemon.Log();
  EXPECT_EQ(Count(log, "Database '" + db + "' is closed"), 3u) << "closed at shutdown";
  const size_t service = log.find("Stopping LuService ...");
  const size_t library = log.find("Stopping LibraryManager ...");
  const size_t patterns = log.find("Stopping PatternManager ...");
  const size_t uploads = log.find("Stopping UploadManager ...");
  ASSERT_NE(library, std::string::npos) << log;
  EXPECT_LT(service, library);
  EXPECT_LT(library, patterns);
  EXPECT_LT(patterns, uploads);
}

}  // namespace
}  // namespace LURNA
