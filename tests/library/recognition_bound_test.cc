// Recognition ends in bounded time for any path: the installed pattern files
// answer every adversarial path (the generator's tokens and random mixtures)
// well within the step budget, a runaway expression ends as no match, and a
// cancel (the library closing) ends a long one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "library/pattern_manager.h"
#include "library_fixture.h"
#include "support/captured_log.h"
#include "support/random_names.h"
#include "support/recognition_corpus.h"
#include "support/temp_dir.h"
#include "support/time_bounds.h"

namespace LURNA {
namespace {

// "(?:a|a)*" matches a file name's run of a's in 2^n ways; the match fails
// at its end. Boost's own state budget grows with the square of the
// expression's length: it ends the short form in microseconds, and only the
// step budget ends the long one (padded by an alternative that never matches,
// as long as a real pattern).
std::string Runaway(bool padded) {
  return std::string(R"(^(?:.*/)?((?:a|a)*)b)") + (padded ? "|^" + std::string(3000, 'z') + "$" : "");
}

// A pattern document: `runaways` copies of the runaway expression (weights
// 100 and up, each its own), then a last resort of weight 1 that names any
// path "fallback".
std::string RunawayDocument(int runaways, bool padded = true) {
  std::string patterns;
  for (int i = 0; i < runaways; ++i) {
    patterns += R"({"pattern": ")" + Runaway(padded) + R"(", "placeholders": [{"idx": 1, "name": "title"}], )" +
                R"("weight": )" + std::to_string(100 + i) + "},";
  }
  patterns += R"json({"pattern": "^(?:.*/)?()", "placeholders": [{"idx": 0, "name": "fallback"}], "weight": 1})json";
  return R"({"revision": 1, "patterns": [)" + patterns + "]}";
}

const std::string kRunawayPath = "/films/" + std::string(40, 'a');

// The paths of `paths` on which an expression of the installed pattern files
// ran out of `budget` steps.
std::vector<std::string> RunawaysWithin(const std::vector<std::string>& paths, int64_t budget) {
  auto manager = PatternManager::CreateForTest();
  // The test programs are built beside lusyncd, so this reads the installed files.
  EXPECT_TRUE(manager->Init());
  EXPECT_FALSE(manager->GetMovieMachine()->patterns().empty());
  std::vector<std::string> runaways;
  for (const std::string& path : paths) {
    PatternMachine::MatchControl control;
    control.step_budget = budget;
    JsonObject out;
    manager->Match(path, out, false, control);
    if (control.exhausted > 0) runaways.push_back(test::PrintablePath(path));
  }
  return runaways;
}

// A real path needs a few thousand steps of an expression; hostile names must
// stay within a fifth of the budget, a margin for names nobody has tried.
constexpr int64_t kHostileBudget = kRegexStepBudget / 5;

TEST(RecognitionBoundTest, AdversarialTokensStayWithinAFifthOfTheStepBudget) {
  std::vector<std::string> paths;
  for (const test::AdversarialPath& adversarial : test::ReadAdversarialPaths(test::AdversarialTokensPath())) {
    paths.push_back(adversarial.path);
  }
  ASSERT_GT(paths.size(), 500u);
  const std::vector<std::string> runaways = RunawaysWithin(paths, kHostileBudget);
  EXPECT_TRUE(runaways.empty()) << runaways.size() << " paths ran out of steps, the first: " << runaways.front();
}

TEST(RecognitionBoundTest, RandomMixturesStayWithinAFifthOfTheStepBudget) {
  const std::vector<std::string> paths = test::RandomPaths(test::kRandomPathSeed, test::kRandomPathCount);
  const std::vector<std::string> runaways = RunawaysWithin(paths, kHostileBudget);
  EXPECT_TRUE(runaways.empty()) << runaways.size() << " paths ran out of steps, the first: " << runaways.front();
}

// Either budget ends a runaway expression: it is no match, the other
// patterns decide, and one WARN names the path.
class RunawayTest : public ::testing::TestWithParam<bool> {};

TEST_P(RunawayTest, RunawayExpressionIsNoMatchAndNamedOnce) {
  test::TempDir dir;
  dir.WriteFile("movies.patterns", RunawayDocument(2, GetParam()));
  dir.WriteFile("tv.patterns", R"({"revision": 1, "patterns": []})");
  auto manager = PatternManager::CreateForTest();
  ASSERT_TRUE(manager->InitFromFolderForTest(dir.path()));

  test::CapturedLog log;
  PatternMachine::MatchControl control;
  JsonObject out;
  ASSERT_TRUE(manager->Match(kRunawayPath, out, false, control));
  EXPECT_EQ(control.exhausted, 2);
  EXPECT_FALSE(control.cancelled);
  EXPECT_TRUE(out.HasKey("fallback")) << out.ToJsonString();
  EXPECT_FALSE(out.HasKey("title")) << out.ToJsonString();
  EXPECT_EQ(log.Count(kRunawayPath), 1u) << log.All();
}

INSTANTIATE_TEST_SUITE_P(Budgets, RunawayTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "StepBudget" : "BoostStateBudget"; });

TEST(RecognitionBoundTest, CancelEndsTheMatchAndLeavesTheResultAlone) {
  test::TempDir dir;
  // Unbounded but for the cancel: 400 runaway expressions take 10 s.
  dir.WriteFile("movies.patterns", RunawayDocument(400));
  dir.WriteFile("tv.patterns", RunawayDocument(1));  // never reached
  auto manager = PatternManager::CreateForTest();
  ASSERT_TRUE(manager->InitFromFolderForTest(dir.path()));

  std::atomic<bool> cancel{false};
  PatternMachine::MatchControl control;
  control.cancel = &cancel;
  JsonObject out;
  out.SetString("keep", "yes");
  std::thread canceller([&cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel = true;
  });
  EXPECT_FALSE(manager->Match(kRunawayPath, out, false, control));
  canceller.join();
  EXPECT_TRUE(control.cancelled);
  EXPECT_EQ(out.ToJsonString(), R"({ "keep": "yes" })");
}

// The library closing (as `lusyncd stop` closes it) while a sender is deep in
// a recognition that would take 10 s.
class RecognitionStopTest : public test::LibraryFixture {};

TEST_F(RecognitionStopTest, ClosingTheLibraryEndsARecognitionInProgress) {
  test::TempDir patterns;
  patterns.WriteFile("movies.patterns", RunawayDocument(400));
  patterns.WriteFile("tv.patterns", RunawayDocument(1));
  ASSERT_TRUE(patterns_->InitFromFolderForTest(patterns.path()));
  ASSERT_TRUE(LogIn());
  ASSERT_TRUE(CreateDb());
  library_->OnFileAdded(WriteMedia(std::string(40, 'a') + ".mkv"));
  // The sender takes the row at once; give it time to be well into the
  // recognition (the close must be prompt either way).
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_EQ(library_->SyncQueueSizeForTest(), 1) << "the row is in a sender's hands";
  ASSERT_TRUE(AddedMedia().empty());

  const auto start = std::chrono::steady_clock::now();
  library_->CloseDatabase();
  const auto took = std::chrono::steady_clock::now() - start;
  // Without the cancel the close waits for the whole recognition (10 s).
  EXPECT_LT(took, test::Bound(std::chrono::seconds(1)));
  EXPECT_TRUE(AddedMedia().empty());
}

}  // namespace
}  // namespace LURNA
