// The importer's pauses run on a steady clock: a wall clock set back or on
// neither stalls nor skips a retry pause or a rescanner pass, while stored
// times (scan times) keep reading the wall clock.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "watch/importer_fixture.h"

namespace LURNA::test {
namespace {

// now_ (the fixture's, which its pass helpers move) is the steady clock;
// wall_ is the wall clock, set only by the test.
class ClockStepTest : public ImporterTest, public ::testing::WithParamInterface<int64_t> {
 protected:
  ClockStepTest() {
    importer_ = std::make_unique<WatchFolderImporter>(WallFrom(wall_), SteadyFrom(now_));
  }
  std::atomic<int64_t> wall_{1'700'000'000};
};

TEST_P(ClockStepTest, ARetryPauseIsTheSameWhateverTheWallClockDoes) {
  const std::string film = media_ + "/film.mkv";
  WriteFile(film);
  Start();
  AddAndScan(media_);
  sink_.SetOutcomes(film, {ImportOutcome::kRetry});
  PassesAt(10);  // not recorded: tried again at 40
  ASSERT_EQ(sink_.FileAddedCount(film), 1);

  wall_ += GetParam();
  PassesAt(39);
  EXPECT_EQ(sink_.FileAddedCount(film), 1) << "the pause was cut short";
  PassesAt(45);
  EXPECT_EQ(sink_.FileAddedCount(film), 2) << "the pause went on";
  EXPECT_FALSE(importer_->IsCachedForTest(film));
  // The scan time stored is the wall clock's, at the walk.
  EXPECT_EQ(Record(media_).scan_time, "1700000000");
}

TEST_P(ClockStepTest, TheRescannerGoesOnWhateverTheWallClockDoes) {
  Start();
  AddAndScan(media_);
  PassesAt(10);
  wall_ += GetParam();
  PassesAt(15);
  PassesAt(20);
}

INSTANTIATE_TEST_SUITE_P(Steps, ClockStepTest, ::testing::Values(-3600, 3600),
                         [](const ::testing::TestParamInfo<int64_t>& info) {
                           return info.param < 0 ? std::string("WallClockSetBackAnHour")
                                                 : std::string("WallClockSetOnAnHour");
                         });

}  // namespace
}  // namespace LURNA::test
