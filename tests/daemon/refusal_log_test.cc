#include "daemon/refusal_log.h"

#include <gtest/gtest.h>

#include <string>

namespace LURNA {
namespace {

using namespace std::chrono_literals;

TEST(RefusalLogTest, OneLineAMinutePerKindCountingWhatItStandsFor) {
  std::chrono::steady_clock::time_point now{};
  RefusalLog refusals([&] { return now; });
  const struct {
    const char* name;
    std::chrono::seconds advance;
    std::string kind;
    uint64_t line_for;  // 0: no line
  } steps[] = {
      {"first refusal", 0s, "Origin", 1},
      {"again at once", 0s, "Origin", 0},
      {"another kind", 0s, "Host", 1},
      {"59 s later", 59s, "Origin", 0},
      {"a minute after the line", 1s, "Origin", 3},
      {"again at once", 0s, "Origin", 0},
      {"the other kind, a minute on", 0s, "Host", 1},
      {"two minutes of quiet", 120s, "Origin", 2},
  };
  for (const auto& step : steps) {
    now += step.advance;
    EXPECT_EQ(refusals.Count(step.kind), step.line_for) << step.name;
  }
}

TEST(RefusalLogTest, ManyKindsForgetTheOldestAndStayBounded) {
  std::chrono::steady_clock::time_point now{};
  RefusalLog refusals([&] { return now; });
  for (size_t i = 0; i < RefusalLog::kRememberedKinds; ++i) {
    now += 100ms;
    EXPECT_EQ(refusals.Count("kind " + std::to_string(i)), 1u);
  }
  EXPECT_EQ(refusals.Count("kind 1"), 0u);     // remembered
  EXPECT_EQ(refusals.Count("one more"), 1u);   // forgets kind 0, logged longest ago
  EXPECT_EQ(refusals.Count("kind 0"), 1u);     // a new kind again
}

}  // namespace
}  // namespace LURNA
