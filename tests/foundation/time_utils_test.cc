/*
 * Pins the text and numbers the time helpers give for fixed inputs, so that results can be
 * compared exactly. Helpers that read the current time are checked by shape or with a margin,
 * because their value changes between runs. The tests share no state and can run in any order.
 */
#include "foundation/time_utils.h"

#include <gtest/gtest.h>

#include <boost/regex.hpp>

#include "support/captured_log.h"

namespace LURNA {
namespace {

TEST(TimeUtilsTest, UtcForms) {
  EXPECT_EQ(FormatUtcTime(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(FormatUtcTime(1309457045), "2011-06-30T18:04:05Z");
  EXPECT_EQ(FormatUtcTime(-1), "");
  EXPECT_TRUE(boost::regex_match(NowUtc(), boost::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  EXPECT_TRUE(boost::regex_match(NowStamp(), boost::regex(R"(\d{14})")));
}

TEST(TimeUtilsTest, LocalFormatIsBoundedTo79Characters) {
  std::string format(100, 'x');
  EXPECT_EQ(FormatLocalTime(0, format.c_str()), "");  // does not fit: nothing
  EXPECT_EQ(FormatLocalTime(0, std::string(79, 'y').c_str()), std::string(79, 'y'));
}

TEST(TimeUtilsTest, Utc2Time) {
  test::CapturedLog log;
  EXPECT_EQ(UTC2Time("2011-06-30T18:04:05Z"), 1309457045);
  EXPECT_EQ(UTC2Time("1970-01-01T00:00:00Z"), 0);
  EXPECT_EQ(UTC2Time("2011-06-30T18:04:05"), 0);  // 19 characters: refused
  // Zero is also the right answer for the epoch, so only the logged line tells a refusal from a
  // valid time.
  EXPECT_TRUE(log.Contains("UTC2Time: invalid input string!"));
}

TEST(TimeUtilsTest, Arithmetic) {
  EXPECT_EQ(AddDays(100, 2), 100 + 2 * 86400);
  EXPECT_EQ(AddSeconds(100, -5), 95);
}

TEST(TimeUtilsTest, IsNearNowBoundsAreExclusive) {
  std::time_t now = std::time(nullptr) + 2;  // a little ahead so the clock may tick
  std::tm tm{};
  gmtime_r(&now, &tm);
  EXPECT_TRUE(IsNearNow(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 10));
  // The distance is 2, or 1 after one tick; a window of 1 refuses both only because the bound
  // itself is excluded.
  EXPECT_FALSE(IsNearNow(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 1));
  EXPECT_FALSE(IsNearNow(2001, 1, 1, 0, 0, 0, 3600));
}

TEST(TimeUtilsTest, FormatDuration) {
  struct Case {
    int64_t ms;
    bool with_ms;
    const char* expected;
  } cases[] = {
      {3723004, true, "1:02:03.4"}, {90000000, false, "25:00:00"}, {1005, true, "0:00:01.5"},
      {61001, true, "0:01:01.1"},   {0, false, "0:00:00"},         {999, true, "0:00:00.999"},
  };
  // Milliseconds are appended without zero padding, so 1005 ends in .5, and hours run past a day:
  // 90000000 gives 25:00:00.
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.ms, c.with_ms), c.expected) << c.ms;
}

}  // namespace
}  // namespace LURNA
