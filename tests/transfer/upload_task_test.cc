// Upload tasks: statuses, progress figures, their JSON, and the S3 task's
// reading of its uploader's events.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/captured_log.h"
#include "support/daemon_runner.h"
#include "support/temp_dir.h"
#include "support/test_clocks.h"
#include "support/thread_helpers.h"
#include "transfer/mime_types.h"
#include "transfer/s3_upload_task.h"
#include "transfer/scripted_peer.h"
#include "transfer/test_content.h"
#include "transfer/upload_events.h"

namespace LURNA {
namespace {

using namespace std::chrono_literals;

// The base class's own behaviour, with nothing to upload.
class PlainTask : public UploadTask {
 public:
  // These three do nothing, so a status in these tests changes only through the test's own
  // SetStatus calls.
  bool Verify() override { return false; }
  bool Start() override { return false; }
  void Abort() override {}
};

// A task whose clock the test sets.
struct ClockedTask {
  ClockedTask() {
    // The wall and the steady clock both read `now`, so one assignment in a test moves the two
    // together.
    task.SetClockForTest(test::WallFrom(now), test::SteadyFrom(now));
  }
  // In seconds. Declared before the task so that it outlives the task, whose clocks read it.
  std::atomic<int64_t> now{1000};
  PlainTask task;
};

TEST(UploadTaskTest, EnteringUploadingStampsTheStart) {
  ClockedTask t;
  t.task.SetStatus(kUploadUploading);
  EXPECT_EQ(t.task.GetProgress().startedAt, 1000);
  t.now = 1050;
  t.task.SetStatus(kUploadUploading);  // unchanged: no new stamp
  EXPECT_EQ(t.task.GetProgress().startedAt, 1000);
  // Leaving the uploading status and entering it again counts as a new start, unlike the repeated
  // call above.
  t.task.SetStatus(kUploadPending);
  t.task.SetStatus(kUploadUploading);
  EXPECT_EQ(t.task.GetProgress().startedAt, 1050);
}

TEST(UploadTaskTest, ProgressFigures) {
  struct Update {
    int64_t at;
    int64_t bytes;
  };
  struct Case {
    const char* name;
    std::vector<Update> updates;
    int64_t elapsed;
    double current;
    double average;
    int64_t estimated;
    // The start itself is the first sample (time 1000, 0 bytes), which is why a single update
    // still leaves a count of 1.
    size_t samples;
  };
  // First case: 400 bytes in 4 s is 100 bytes/s, and the 600 left take 6 s. Third: the update at
  // 1300 comes 300 s after the start and adds a sample, so at 1310 the current speed is (700 -
  // 600) / 10 = 10 and the 300 left take 30 s. Fourth: 100 s is too soon for a sample, so the
  // speed is still measured from the start, 600 / 200 = 3, and 400 / 3 is cut to 133. With no time
  // elapsed, the speeds and the estimate are 0.
  const Case cases[] = {
      {"after four seconds", {{1004, 400}}, 4, 100, 100, 6, 1},
      {"in the second of the start", {{1000, 50}}, 0, 0, 0, 0, 1},
      // The current speed is measured from the newest sample, taken at most
      // every 300 seconds.
      {"from a later sample", {{1300, 600}, {1310, 700}}, 310, 10, 700.0 / 310, 30, 2},
      {"within the sampling period", {{1100, 200}, {1200, 600}}, 200, 3, 3, 133, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClockedTask t;
    t.task.SetBytesTotal(1000);
    // Stamps the start at 1000, as the clock has not moved yet; the elapsed times in the table
    // count from here.
    t.task.SetStatus(kUploadUploading);
    for (const Update& update : c.updates) {
      t.now = update.at;
      t.task.UpdateProgress(update.bytes);
    }
    const UploadProgress p = t.task.GetProgress();
    EXPECT_EQ(p.bytesLoaded, c.updates.back().bytes);
    EXPECT_EQ(p.elapsed, c.elapsed);
    EXPECT_DOUBLE_EQ(p.currentSpeed, c.current);
    EXPECT_DOUBLE_EQ(p.averageSpeed, c.average);
    EXPECT_EQ(p.estimated, c.estimated);
    EXPECT_EQ(p.samples.size(), c.samples);
  }
}

TEST(UploadTaskTest, JsonCarriesProgressOnlyWhileUploading) {
  struct Case {
    int status;
    const char* text;
    std::vector<std::string> keys;
  };
  const std::vector<std::string> plain = {"id", "title", "filepath", "status"};
  const std::vector<std::string> uploading = {
      "id",        "title",         "filepath",      "status",      "started_at",  "elapsed",
      "estimated", "current_speed", "average_speed", "bytes_total", "bytes_loaded"};
  // New, verifying and the unknown status 9 have an empty text, yet their JSON still has the
  // "status" key.
  const Case cases[] = {
      {kUploadNew, "", plain},
      {kUploadPending, "pending", plain},
      {kUploadUploading, "uploading", uploading},
      {kUploadError, "error", plain},
      {kUploadComplete, "complete", plain},
      {kUploadAbort, "abort", plain},
      {kUploadVerifying, "", plain},
      {9, "", plain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    ClockedTask t;
    t.task.SetId(7001);
    t.task.SetTitle("A Film");
    t.task.SetFilePath("/films/a.mp4");
    t.task.SetBytesTotal(1000);
    t.task.SetStatus(c.status);
    t.now = 1004;
    // Given in every status, so that the plain key lists show progress being left out by status
    // and not for want of figures.
    t.task.UpdateProgress(400);
    JsonObject json;
    t.task.ToJson(json);
    EXPECT_EQ(json.Keys(), c.keys);
    EXPECT_EQ(t.task.GetStatusText(), c.text);
    std::string text;
    json.GetString("status", text);
    EXPECT_EQ(text, c.text);
    int id = 0;
    EXPECT_TRUE(json.GetInt("id", id));
    EXPECT_EQ(id, 7001);
    if (c.status == kUploadUploading) {
      std::string started;
      EXPECT_TRUE(json.GetString("started_at", started));
      // 1000 s after the epoch is 16 minutes 40 seconds: the start stamp, not the later time of
      // the update.
      EXPECT_EQ(started, "1970-01-01T00:16:40Z");
      int64_t loaded = 0, estimated = 0;
      EXPECT_TRUE(json.GetInt64("bytes_loaded", loaded));
      EXPECT_TRUE(json.GetInt64("estimated", estimated));
      EXPECT_EQ(loaded, 400);
      EXPECT_EQ(estimated, 6);
    }
  }
}

// Calls the uploader's callback directly with hand-made records, so no upload or network is
// involved.
TEST(S3UploadTaskTest, UploaderEventsBecomeStatuses) {
  struct Case {
    int code;
    int status;  // after the event, from status 2
    const char* log;
  };
  // Transfer and the unknown code 7 leave the status as it was; the unknown code is only logged.
  const Case cases[] = {
      {AWS_S3_UPLOAD_START, kUploadUploading, "[S3UploadTask] Upload Start : /films/a.mp4"},
      {AWS_S3_UPLOAD_TRANSFER, kUploadUploading, "[S3UploadTask] Upload Transfer : /films/a.mp4"},
      {AWS_S3_UPLOAD_ABORT, kUploadAbort, "[S3UploadTask] Upload Aborted : /films/a.mp4"},
      {AWS_S3_UPLOAD_COMPLETE, kUploadComplete, "[S3UploadTask] Upload Complete : /films/a.mp4"},
      {AWS_S3_UPLOAD_ERROR, kUploadError, "[S3UploadTask] Upload Error: /films/a.mp4"},
      {AWS_S3_UPLOAD_VERIFYING, kUploadVerifying, "[S3UploadTask] Verifying uploads"},
      {7, kUploadUploading, "[S3UploadTask] Unknown opcode: 7"},
  };
  AWS_Info info;
  info.localPath = "/films/a.mp4";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // A new task for each code, so that no status carries over from the case before.
    S3UploadTask task(info);
    task.SetStatus(kUploadUploading);
    AWS_UploadRecord record;
    record.code = c.code;
    record.info = std::make_shared<const AWS_Info>(info);
    record.io = std::make_shared<AWS_IO>();
    record.io->sentBytes = 321;
    test::CapturedLog log;
    S3UploadTask::OnUploadEvent(&record, &task);
    EXPECT_EQ(task.GetStatus(), c.status);
    EXPECT_TRUE(log.Contains(c.log)) << log.All();
    if (c.code == AWS_S3_UPLOAD_TRANSFER) {
      // The figure comes from the record's `io`, where the test put 321 as the bytes sent.
      EXPECT_EQ(task.GetProgress().bytesLoaded, 321);
    }
  }
  AWS_UploadRecord record;
  record.code = AWS_S3_UPLOAD_ERROR;
  // The record has neither `info` nor `io` set here, so the null task has to be noticed before
  // either is used.
  EXPECT_EQ(S3UploadTask::OnUploadEvent(&record, nullptr), 0);  // no task: nothing
}

TEST(S3UploadTaskTest, StartWithoutAFileStartsNothing) {
  test::TempDir dir;
  AWS_Info info;
  info.localPath = dir.Join("missing.mp4");
  S3UploadTask task(info);
  EXPECT_EQ(task.GetType(), 3);
  EXPECT_EQ(task.GetFilePath(), info.localPath);
  task.SetStatus(kUploadUploading);
  // The status was set by hand just before, so the return value is what tells the caller that no
  // upload began.
  EXPECT_FALSE(task.Start());
  // The uploader knows no upload: no progress, and nothing complete.
  task.UpdateProgress(0);
  EXPECT_EQ(task.GetProgress().bytesLoaded, 0);
  EXPECT_FALSE(task.IsComplete());
  EXPECT_FALSE(task.Verify());
}

TEST(S3UploadTaskTest, AbortAndDestructionEndAStalledUpload) {
  test::TempDir dir;
  const std::string path = dir.Join("big.mkv");
  // Sparse, so it takes hardly any disk space, yet 256 MiB is far more than socket buffers hold:
  // the upload cannot finish while the peer reads nothing.
  test::MakeSparseFile(path, 256ULL << 20);
  for (bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed" : "aborted");
    // Made anew in each round and declared before the task, so the peer is still there while the
    // task is aborted or destroyed.
    test::ScriptedPeer peer([](test::PeerConnection& c) {
      test::ReadHeadContinuing(c);
      c.Stall();
    });
    auto task =
        std::make_unique<S3UploadTask>(test::CloudSignedInfo(peer.Host(), "media", "big.mkv", path, "AKID", "secret"));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    task->SetStatus(kUploadUploading);
    ASSERT_TRUE(task->Start());
    // Waits until the peer has seen the request; otherwise the end could come before the upload
    // had connected, and no stalled transfer would be tested.
    ASSERT_TRUE(test::WaitFor([&] { return !peer.Requests().empty(); }, 10s));
    test::FinishWithin(15s, "end of a stalled upload", [&] {
      if (destroy) {
        // Leaves `task` null, which skips the status check below: after destruction, ending in
        // time is all that can be checked.
        task.reset();
      } else {
        task->Abort();
      }
    });
    (void)testing::internal::GetCapturedStdout();
    (void)testing::internal::GetCapturedStderr();
    // Abort returns only after the upload's last event.
    if (task) {
      EXPECT_EQ(task->GetStatus(), kUploadAbort);
    }
  }
}

// The object is sent, but the verification's requests get no answer: an
// Abort (the upload thread's own check, and a Verify running meanwhile on
// another thread) ends within about a second.
TEST(S3UploadTaskTest, AbortDuringVerificationIsPrompt) {
  test::TempDir dir;
  const std::string path = dir.WriteFile("film.mp4", "bytes");
  test::ScriptedPeer peer([](test::PeerConnection& c) {
    const std::string head = test::ReadHeadContinuing(c);
    // The PUT is answered with the quoted MD5 of its body as ETag, so the upload succeeds and goes
    // on to verification. Any other request falls through to the stall.
    if (head.starts_with("PUT ")) {
      const std::string body = c.ReadBody(std::stoull(test::HeadHeader(head, "Content-Length")));
      c.Send("HTTP/1.1 200 OK\r\nETag: \"" + test::Md5Hex(body) + "\"\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    c.Stall();
  });
  S3UploadTask task(test::CloudSignedInfo(peer.Host(), "media", "film.mp4", path, "AKID", "secret"));
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  task.SetStatus(kUploadUploading);
  ASSERT_TRUE(task.Start());
  // The PUT and the first verification request: from here on the upload thread is waiting for an
  // answer that does not come.
  ASSERT_TRUE(test::WaitFor([&] { return peer.Requests().size() == 2; }, 10s));
  EXPECT_EQ(task.GetStatus(), kUploadVerifying);
  // -1 means that Verify has not returned, which keeps that apart from its false result, 0.
  std::atomic<int> verified{-1};
  std::thread verifier([&] { verified = task.Verify() ? 1 : 0; });
  // Verify may not have got far on its thread by now; whether the abort comes before or during its
  // request, it has to return false.
  test::FinishWithin(3s, "abort during verification", [&] { task.Abort(); });
  // Joining within the limit makes a Verify that hangs fail the test, and makes the result final
  // before it is read below.
  test::FinishWithin(3s, "verify ended by the abort", [&] { verifier.join(); });
  (void)testing::internal::GetCapturedStdout();
  (void)testing::internal::GetCapturedStderr();
  EXPECT_EQ(task.GetStatus(), kUploadAbort);
  EXPECT_EQ(verified, 0);
}

TEST(MimeTypeTest, ExtensionsAfterTheMapIsBuilt) {
  // Has to come before the build, and relies on nothing earlier in the same process having built
  // the map.
  EXPECT_EQ(GetMimeType("/films/a.mp4"), "");  // empty until built
  BuildMimeTypeMap();
  struct Case {
    const char* path;
    const char* type;
  };
  // The lookup is case-sensitive, so "A.MP4" has no type. A path without an extension gives an
  // empty text rather than a default type, even when a folder name in it has a dot.
  const Case cases[] = {
      {"/films/a.mp4", "video/mp4"},
      {"/films/A.MP4", ""},
      {"/music/b.mp3", "audio/mp3"},
      {"c.mpeg", "video/mpeg"},
      {"/docs/readme", ""},
      {"/my.folder/readme", ""},
      {"x.tar.gz", "application/octet-stream"},
      {"/a/b.tga", "image"},
      {"noextension", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(GetMimeType(c.path), c.type) << c.path;
}

}  // namespace
}  // namespace LURNA
