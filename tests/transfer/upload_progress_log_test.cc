#include "transfer/upload_progress_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/logger.h"
#include "support/captured_log.h"

namespace LURNA {
namespace {

using namespace std::chrono_literals;

// The default level: start, progress no more than once per interval, end.
TEST(UploadProgressLogTest, ProgressAtMostOncePerInterval) {
  test::CapturedLog log(LOG);
  auto now = std::chrono::steady_clock::time_point();
  UploadProgressLog progress("/m/film.mp4", 5s, [&] { return now; });
  struct Step {
    std::chrono::milliseconds after;
    int64_t sent;
  } steps[] = {
      {1s, 100},   // too soon after the start
      {4s, 400},   // 5 s since the start: a line
      {1s, 500},   // too soon
      {4s, 500},   // 5 s since the last line, and it moved
      {5s, 500},   // due, but nothing moved
      {5s, 1000},  // due
  };
  for (const Step& step : steps) {
    now += step.after;
    progress.Update(step.sent, 1000);
  }
  progress.Finish("");
  const std::vector<std::string> expected = {
      "S3 upload of /m/film.mp4 started",
      "S3 upload of /m/film.mp4: 400 of 1000 bytes (40%)",
      "S3 upload of /m/film.mp4: 500 of 1000 bytes (50%)",
      "S3 upload of /m/film.mp4: 1000 of 1000 bytes (100%)",
      "S3 upload of /m/film.mp4 sent",
  };
  EXPECT_EQ(log.Messages(), expected) << log.All();
}

TEST(UploadProgressLogTest, AFailureEndsWithItsReason) {
  test::CapturedLog log(LOG);
  UploadProgressLog progress("/m/film.mp4");
  progress.Finish("HTTP 500 Internal Server Error");
  ASSERT_EQ(log.Messages().size(), 2u) << log.All();
  EXPECT_EQ(log.Messages()[1], "S3 upload of /m/film.mp4 ended: HTTP 500 Internal Server Error");
}

}  // namespace
}  // namespace LURNA
