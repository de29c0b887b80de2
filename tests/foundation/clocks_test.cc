/*
 * Checks at compile time that wall and steady times cannot be mixed, and at run time that a clock
 * can be driven by a test's own counter and how the pause until a due time is rounded.
 */
#include "foundation/clocks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <type_traits>

#include "support/test_clocks.h"

namespace LURNA {
namespace {

// A wall time can never stand where a steady one is expected, nor one clock
// for the other: a pause written on the wall clock does not compile.
template <typename A, typename B>
concept Comparable = requires(A a, B b) { a < b; };
// A concept turns an expression that does not compile into a plain false, which static_assert can
// check.
template <typename A, typename B>
concept Subtractable = requires(A a, B b) { a - b; };

static_assert(!std::is_convertible_v<WallTime, SteadyTime>);
static_assert(!std::is_convertible_v<SteadyTime, WallTime>);
static_assert(!Comparable<SteadyTime, WallTime>);
static_assert(!Subtractable<SteadyTime, WallTime>);
static_assert(!std::is_convertible_v<WallClock, SteadyClock>);
static_assert(!std::is_constructible_v<SteadyClock, WallClock>);
// The two Source types must stay distinct as well, or a wall source could slip into a steady
// clock.
static_assert(!std::is_constructible_v<SteadyClock, WallClock::Source>);
static_assert(!std::is_constructible_v<WallClock, SteadyClock::Source>);

TEST(ClocksTest, ATestsClockReplacesTheRealOne) {
  std::atomic<int64_t> seconds{1000};
  const SteadyClock steady = test::SteadyFrom(seconds);
  const WallClock wall = test::WallFrom(seconds);
  EXPECT_FALSE(steady.IsReal());
  EXPECT_EQ(steady.Now(), test::SteadyAt(1000));
  EXPECT_EQ(wall.Seconds(), 1000);
  // Both clocks read the counter at each call, so one addition moves both from 1000 to 1030.
  seconds += 30;
  EXPECT_EQ(steady.Now() - test::SteadyAt(1000), std::chrono::seconds(30));
  EXPECT_EQ(wall.Seconds(), 1030);

  const SteadyClock real;
  EXPECT_TRUE(real.IsReal());
  const SteadyTime before = std::chrono::steady_clock::now();
  EXPECT_GE(real.Now(), before);
}

TEST(ClocksTest, APauseEndingAtItsDueTimeIsWholeMilliseconds) {
  const SteadyTime now = test::SteadyAt(10);
  // 1.5 ms is rounded up to 2; rounding down to 1 would end the pause before the due time.
  EXPECT_EQ(MillisecondsUntil(now + std::chrono::microseconds(1500), now), 2);
  EXPECT_EQ(MillisecondsUntil(now + std::chrono::seconds(3), now), 3000);
  EXPECT_EQ(MillisecondsUntil(now - std::chrono::seconds(1), now), 0) << "a due time passed";
}

}  // namespace
}  // namespace LURNA
