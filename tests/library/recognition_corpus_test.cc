// Runs the recognition corpus through the pattern files installed beside the
// programs and reports how many answers each field gets right.
#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "library/pattern_manager.h"
#include "support/random_names.h"
#include "support/recognition_corpus.h"

namespace LURNA {
namespace {

// The least share (percent) of right answers per field, in corpus column order.
constexpr double kMinimumAccuracy[test::kFieldCount] = {100.0, 100.0, 100.0, 100.0, 100.0};

class RecognitionCorpusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manager_ = PatternManager::CreateForTest();
    // The test programs are built beside lusyncd, so this reads the installed files.
    ASSERT_TRUE(manager_->Init());
    ASSERT_FALSE(manager_->GetMovieMachine()->patterns().empty());
    ASSERT_FALSE(manager_->GetTvMachine()->patterns().empty());
    rows_ = test::ReadRecognitionCorpus(test::RecognitionCorpusPath());
    ASSERT_GE(rows_.size(), 320u);
  }

  std::unique_ptr<PatternManager> manager_;
  std::vector<test::CorpusRow> rows_;
};

TEST_F(RecognitionCorpusTest, AccuracyPerField) {
  const test::RecognitionScore score = test::ScoreRecognition(*manager_, rows_);
  std::cout << "Recognition: " << score.Summary() << "\n";
  for (const std::string& failure : score.failures) std::cout << failure << "\n";
  for (int field = 0; field < test::kFieldCount; ++field) {
    EXPECT_GE(score.Accuracy(field), kMinimumAccuracy[field]) << test::FieldName(field);
  }
}

// A line break is a character of the name like any other: nothing after it
// starts a name or ends one, and the names' cleaning makes it a blank.
TEST_F(RecognitionCorpusTest, ALineBreakIsPartOfTheName) {
  struct Case {
    const char* path;
    test::RecognitionAnswer expected;
  };
  const Case cases[] = {
      {"/films/Film Name 2001.mkv", {"movie", "Film Name", "2001", "", ""}},
      {"/films/Film\n2001.mkv", {"movie", "Film 2001", "", "", ""}},
      {"/films/Film\r\nName (2001).mkv", {"movie", "Film Name", "2001", "", ""}},
      {"/tv/Quiet Valley/Quiet Valley S01E02.mkv", {"tv", "Quiet Valley", "", "1", "2"}},
      {"/tv/Quiet Valley/notes\nS01E02.mkv", {"movie", "notes S01E02", "", "", ""}},
      {"/tv/Quiet Valley/notes\fS01E02.mkv", {"movie", "notes S01E02", "", "", ""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(test::Recognize(*manager_, c.path), c.expected) << test::PrintablePath(c.path);
  }
}

}  // namespace
}  // namespace LURNA
