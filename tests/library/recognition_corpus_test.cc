// Runs the recognition corpus through the pattern files installed beside the
// programs and reports how many answers each field gets right.
#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "library/pattern_manager.h"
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

}  // namespace
}  // namespace LURNA
