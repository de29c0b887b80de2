/*
 * Takes one RetryBackoff through a series of failures and a success at made-up times, so no real
 * pause is waited for.
 */
#include "foundation/retry_backoff.h"

#include <gtest/gtest.h>

#include "support/test_clocks.h"

namespace LURNA {
namespace {

using std::chrono::seconds;
using test::SteadyAt;

TEST(RetryBackoffTest, PausesDoubleUpToTheLimitAndASuccessEndsThem) {
  RetryBackoff backoff(seconds(30), seconds(600));
  EXPECT_TRUE(backoff.Due(SteadyAt(0))) << "nothing failed yet";
  EXPECT_FALSE(backoff.DueAt());
  int64_t now = 1000;
  // The pause doubles from 30; after 480 it would be 960, which the limit cuts to 600, where it
  // stays.
  const int64_t expected[] = {30, 60, 120, 240, 480, 600, 600};
  for (int64_t pause : expected) {
    backoff.Failed(SteadyAt(now));
    EXPECT_EQ(backoff.Pause(), seconds(pause));
    EXPECT_EQ(backoff.DueAt(), SteadyAt(now + pause));
    EXPECT_FALSE(backoff.Due(SteadyAt(now + pause - 1))) << pause;
    EXPECT_TRUE(backoff.Due(SteadyAt(now + pause))) << pause;
    // Each failure falls exactly when the last pause ends.
    now += pause;
  }
  backoff.Succeeded();
  EXPECT_TRUE(backoff.Due(SteadyAt(now)));
  EXPECT_FALSE(backoff.Waiting());
  backoff.Failed(SteadyAt(now));
  EXPECT_EQ(backoff.Pause(), seconds(30)) << "a success starts the schedule again";
}

}  // namespace
}  // namespace LURNA
