#include "foundation/failure_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/logger.h"
#include "support/captured_log.h"
#include "support/test_clocks.h"

namespace LURNA {
namespace {

using test::SteadyAt;

// A worker that fails every 6 s for two and a half minutes, then works: its
// first failure is logged, then one line a minute with the count, and one
// line when it works again.
TEST(FailureLogTest, ARepeatedFailureIsLoggedOnceAMinuteWithItsCountAndItsEndOnce) {
  test::CapturedLog log;
  FailureLog failures("the list is read again");
  int64_t now = 1000;
  for (; now <= 1150; now += 6) failures.Failed(SteadyAt(now), ERROR, "cannot get the list!");
  EXPECT_EQ(failures.Failures(), 26);
  failures.Succeeded();
  const std::vector<std::string> expected = {
      "cannot get the list!",
      "cannot get the list! (10 times since the last such line, 11 in a row)",  // at 1060
      "cannot get the list! (10 times since the last such line, 21 in a row)",  // at 1120
      "the list is read again after 26 failures",
  };
  EXPECT_EQ(log.Messages(), expected) << log.All();

  // A success starts afresh: the next failure is logged at once; a success
  // without failures says nothing.
  failures.Succeeded();
  failures.Failed(SteadyAt(now), ERROR, "cannot get the list!");
  EXPECT_EQ(log.Count("cannot get the list!"), 4u);
  EXPECT_EQ(log.Count("read again"), 1u);
}

}  // namespace
}  // namespace LURNA
