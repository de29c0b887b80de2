#include "foundation/retry_backoff.h"

#include <gtest/gtest.h>

namespace LURNA {
namespace {

TEST(RetryBackoffTest, PausesDoubleUpToTheLimitAndASuccessEndsThem) {
  RetryBackoff backoff(30, 600);
  EXPECT_TRUE(backoff.Due(0)) << "nothing failed yet";
  int64_t now = 1000;
  const int64_t expected[] = {30, 60, 120, 240, 480, 600, 600};
  for (int64_t pause : expected) {
    backoff.Failed(now);
    EXPECT_EQ(backoff.Pause(), pause);
    EXPECT_FALSE(backoff.Due(now + pause - 1)) << pause;
    EXPECT_TRUE(backoff.Due(now + pause)) << pause;
    now += pause;
  }
  backoff.Succeeded();
  EXPECT_TRUE(backoff.Due(now));
  EXPECT_FALSE(backoff.Waiting());
  backoff.Failed(now);
  EXPECT_EQ(backoff.Pause(), 30) << "a success starts the schedule again";
}

}  // namespace
}  // namespace LURNA
