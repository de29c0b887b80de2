// A process killed in the middle of a burst of inserts leaves a sound
// database that holds every row whose insert had returned.
#include <gtest/gtest.h>

#include <csignal>
#include <sstream>
#include <string>

#include "library_fixture.h"
#include "platform/child_process.h"
#include "support/temp_dir.h"

namespace LURNA {
namespace {

int CommittedLines(const std::string& output) {
  int count = 0;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("committed ", 0) == 0) ++count;
  }
  return count;
}

// Rows inserted one by one, and files handed over as the importer does.
class LibraryCrashTest : public ::testing::TestWithParam<bool> {};

TEST_P(LibraryCrashTest, KillDuringABurstOfInsertsLosesNoCommittedRow) {
  const bool hand_over = GetParam();
  test::TempDir dir;
  const std::string db = dir.Join("library.db");
  platform::ProcessOptions options;
  options.argv = {test::BinPath("library_insert_burst"), db, "1000"};
  if (hand_over) options.argv.push_back("hand-over");
  std::string error;
  auto child = platform::ChildProcess::Start(options, &error);
  ASSERT_NE(child, nullptr) << error;
  // Kill it once a good part of the burst has been reported.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (CommittedLines(child->Output()) < 200) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << child->Output() << child->ErrorOutput();
    if (auto status = child->Wait(std::chrono::milliseconds(5))) FAIL() << "ended early: " << child->ErrorOutput();
  }
  ASSERT_TRUE(child->SendSignal(SIGKILL));
  auto status = child->Wait(std::chrono::seconds(10));
  ASSERT_TRUE(status);
  const int reported = CommittedLines(child->Output());
  ASSERT_GE(reported, 200);

  EXPECT_EQ(test::Sqlite3(db, "PRAGMA integrity_check;"), "ok\n");
  const int stored = std::stoi(test::Sqlite3(db, "SELECT count(*) FROM media_files;"));
  EXPECT_GE(stored, reported) << "every reported insert was committed";
  // The rows are the burst's first ones, in order and without gaps.
  const std::string row_path = hand_over ? "'" + dir.Join("burst/") + "' || (id - 1) || '.mp3'"
                                         : "'/burst/' || (id - 1) || '.mkv'";
  EXPECT_EQ(test::Sqlite3(db, "SELECT count(*) FROM media_files WHERE filepath = " + row_path + ";"),
            std::to_string(stored) + "\n");
  EXPECT_EQ(test::Sqlite3(db, "SELECT value FROM settings WHERE key = 'db.version';"), "1.0\n");
}

INSTANTIATE_TEST_SUITE_P(Roads, LibraryCrashTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("HandOver") : std::string("Insert");
                         });

}  // namespace
}  // namespace LURNA
