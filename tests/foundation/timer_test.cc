/*
 * Drives a tree of timers, mostly on a clock moved by hand, so that elapsed times and report lines
 * can be compared exactly. One test reads the real clock and asserts only lower bounds. A parent
 * must be running before it accepts a subtimer, stopping it also stops a subtimer still running in
 * it, and the report is printed only once the root has stopped. The ids from AddSubTimer are the
 * handles for GetSubTimer and StopSubTimer.
 */
#include "foundation/timer.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "support/captured_log.h"

namespace LURNA {
namespace {

using namespace std::chrono_literals;

// A clock that moves only when the test says so.
class ManualClock {
 public:
  void Advance(std::chrono::milliseconds step) { *now_ += step; }
  [[nodiscard]] TimerClock Get() const {
    // The closure shares ownership of the time point, so a timer already holding the clock sees
    // later calls of Advance, and the clock stays valid even if the ManualClock is destroyed
    // first.
    return [now = now_] { return *now; };
  }

 private:
  std::shared_ptr<std::chrono::steady_clock::time_point> now_ =
      std::make_shared<std::chrono::steady_clock::time_point>();
};

// Which clock the defaults read, not how fast anything is: a sleeping
// thread uses no processor time, so a processor-time clock would show ~0.
TEST(TimerTest, DefaultClockCountsWallTimeWhileTheThreadSleeps) {
  Stopwatch stopwatch;
  Timer root("root", 0);
  root.Start();
  const int sub = root.AddSubTimer("sub");
  stopwatch.Start();
  std::this_thread::sleep_for(60ms);
  const double stopwatch_seconds = stopwatch.GetElapsedSeconds();
  root.Stop();
  EXPECT_GE(stopwatch_seconds, 0.06);
  EXPECT_GE(root.elapsed(), 0.06);
  ASSERT_NE(root.GetSubTimer(sub), nullptr);
  EXPECT_GE(root.GetSubTimer(sub)->elapsed(), 0.06);
}

TEST(TimerTest, ReportListsTheTreeWithTotals) {
  ManualClock clock;
  Timer root("sync", 0, clock.Get());
  root.Start();
  clock.Advance(100ms);
  const int scan = root.AddSubTimer("scan");
  // Ids count per parent: stat gets 0 under scan although scan itself has 0 under root.
  const int stat = root.GetSubTimer(scan)->AddSubTimer("stat");
  clock.Advance(250ms);
  root.GetSubTimer(scan)->StopSubTimer(stat);
  clock.Advance(750ms);
  root.StopSubTimer(scan);
  const int save = root.AddSubTimer("save");
  clock.Advance(500ms);
  clock.Advance(1ms);
  root.Stop();  // stops save too
  EXPECT_EQ(scan, 0);
  EXPECT_EQ(stat, 0);
  EXPECT_EQ(save, 1);

  test::CapturedLog log;
  root.PrintResult(0, "");
  // A nested subtimer is listed before its parent. SubTotal adds only the direct ones, 1.0000 +
  // 0.5010, since the 0.2500 of stat already lies inside scan. Other is the remainder, 1.6010 -
  // 1.5010, the 100 ms before scan began.
  const std::vector<std::string> expected = {
      "Result for Timer 'sync'",
      "---------------------------------------------",
      "-->-->[#0] 'stat': 0.2500",
      "-->[#0] 'scan': 1.0000",
      "-->[#1] 'save': 0.5010",
      "---------------------------------------------",
      "SubTotal: \t\t\t1.5010",
      "Other:    \t\t\t0.1000",
      "Total:    \t\t\t1.6010",
      "---------------------------------------------",
  };
  EXPECT_EQ(log.Messages(), expected);
}

TEST(TimerTest, RootWithoutSubTimers) {
  ManualClock clock;
  Timer root("alone", 0, clock.Get());
  root.Start();
  clock.Advance(2s);
  root.Start();  // restarts the measurement
  clock.Advance(1500ms);
  root.Stop();
  clock.Advance(1s);
  root.Stop();  // a stopped timer keeps its result
  // Both the 2 s before the restart and the 1 s after the first stop are left out.
  EXPECT_DOUBLE_EQ(root.elapsed(), 1.5);
  test::CapturedLog log;
  root.PrintResult(0, "");
  EXPECT_TRUE(log.Contains("SubTotal: \t\t\t0.0000")) << log.All();
  EXPECT_TRUE(log.Contains("Other:    \t\t\t1.5000")) << log.All();
  EXPECT_TRUE(log.Contains("Total:    \t\t\t1.5000")) << log.All();
}

TEST(TimerTest, RefusedOperationsLogOnlyTheirError) {
  ManualClock clock;
  Timer root("root", 0, clock.Get());
  {
    test::CapturedLog log;
    EXPECT_EQ(root.AddSubTimer("stopped parent"), -1);
    root.Start();
    EXPECT_EQ(root.AddSubTimer(""), -1);
    EXPECT_EQ(log.Messages(),
              (std::vector<std::string>{
                  "Cannot add subtimer 'stopped parent', invalid name or parent timer not running",
                  "Cannot add subtimer '', invalid name or parent timer not running"}));
  }
  {
    test::CapturedLog log;
    root.PrintResult(0, "");
    EXPECT_EQ(log.Messages(), std::vector<std::string>{"Cannot print result, stop timers first"});
  }
  EXPECT_EQ(root.GetSubTimer(0), nullptr);
  // The two refused adds used up no id, so the first accepted subtimer gets 0.
  EXPECT_EQ(root.AddSubTimer("first"), 0);
  root.RemoveAllSubTimers();
  EXPECT_EQ(root.GetSubTimer(0), nullptr);
  EXPECT_EQ(root.AddSubTimer("next"), 1) << "ids are never reused";
}

}  // namespace
}  // namespace LURNA
