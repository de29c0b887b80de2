// The S3 uploader against a real S3-compatible server (s3rver), with uploads
// signed the way the cloud signs them.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <thread>

#include "foundation/logger.h"
#include "support/captured_log.h"
#include "support/daemon_runner.h"
#include "support/s3rver.h"
#include "support/temp_dir.h"
#include "transfer/aws_connection.h"
#include "transfer/aws_uploader.h"
#include "transfer/s3_upload_task.h"
#include "transfer/test_content.h"
#include "transfer/upload_events.h"
#include "transfer/upload_manager.h"
#include "transfer/upload_recorder.h"

namespace LURNA {
namespace {

using test::S3rver;
using test::UploadEvents;

constexpr const char* kBucket = "media";

// Fixture with a fresh server for each test. Uploads carry data signed by CloudSignedInfo, while
// Download reads the object back with a request signed locally by AWS_Connection, so the stored
// result is checked apart from the uploader's own verification.
class AwsUploaderS3rverTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    server_ = S3rver::Start({.buckets = {kBucket}}, &error);
    // A fatal failure in SetUp keeps the test body from running, so the tests can use server_
    // without checking it.
    ASSERT_NE(server_, nullptr) << error;
  }

  AWS_Info Signed(const std::string& key, const std::string& path, const std::string& contentType = "",
                  const std::string& secret = S3rver::kSecret) const {
    // The secret is a parameter so that a test can sign with a wrong one and see the server refuse
    // it.
    return test::CloudSignedInfo(server_->Host(), kBucket, key, path, S3rver::kAccessKeyId, secret, contentType);
  }

  // Reads the object back with a locally signed request; `status` gets the
  // answer's status code.
  std::string Download(const std::string& key, int* status = nullptr, AWS_IO* head = nullptr) const {
    AWS_Connection connection(S3rver::kAccessKeyId, S3rver::kSecret);
    connection.SetHost(server_->Host());
    std::ostringstream out;
    // The body of the GET goes into out through this AWS_IO. The optional HEAD uses the caller's
    // own, so its headers stay apart.
    AWS_IO io(&out);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    connection.GetObject(kBucket, key, io);
    if (head != nullptr) connection.HeadObject(kBucket, key, *head);
    (void)testing::internal::GetCapturedStdout();
    (void)testing::internal::GetCapturedStderr();
    // This is the status of the GET, even when a HEAD was made after it.
    if (status != nullptr) *status = io.statusCode;
    return out.str();
  }

  // Runs one upload to its end and returns its codes.
  std::vector<int> UploadAndWait(AWS_Uploader& uploader, const AWS_Info& info) {
    UploadEvents events;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int id = uploader.Upload(info, &UploadEvents::Callback, &events);
    EXPECT_GT(id, 0);
    EXPECT_TRUE(events.WaitForEnd());
    // The callback writes to the local events, so the upload has to be over before this function
    // returns.
    uploader.Wait(id);
    (void)testing::internal::GetCapturedStdout();
    last_errors_ = testing::internal::GetCapturedStderr();
    return events.Codes();
  }

  test::TempDir dir_;
  std::unique_ptr<S3rver> server_;
  std::string last_errors_;
};

TEST_F(AwsUploaderS3rverTest, CloudSignedUploadLandsByteExact) {
  // The 5 extra bytes make the last block a partial one, so a lost or padded tail would change the
  // digest.
  const std::string content = test::RandomBytes(3 * 1024 * 1024 + 5);
  const std::string path = dir_.WriteFile("My Film (2001).mp4", content);
  // The spaces and parentheses have to be treated alike in the signature and in the request path,
  // or the server refuses the upload.
  const std::string key = "uploads/7/7001/My Film (2001).mp4";
  AWS_Uploader uploader(S3rver::kAccessKeyId, "");

  EXPECT_EQ(UploadAndWait(uploader, Signed(key, path, "video/mp4")), (std::vector<int>{1, 6, 4})) << last_errors_;
  EXPECT_EQ(uploader.GetBytesSent(1), static_cast<int64_t>(content.size()));
  EXPECT_TRUE(uploader.IsComplete(1));

  int status = 0;
  AWS_IO head;
  const std::string stored = Download(key, &status, &head);
  EXPECT_EQ(status, 200);
  // Comparing digests keeps a failure readable; comparing the contents would print megabytes of
  // random bytes.
  EXPECT_EQ(test::Md5Hex(stored), test::Md5Hex(content));
  EXPECT_EQ(head.responseHeaders["Content-Type"], "video/mp4");
}

// The HTTP exchange reaches the terminal at the trace level only; below it
// the log has the upload's start and end.
TEST_F(AwsUploaderS3rverTest, TheHttpExchangeIsTracedAtTheTraceLevelOnly) {
  const std::string path = dir_.WriteFile("clip.mp4", test::RandomBytes(200000));
  // The same upload runs at both levels. The checks compare found with traced, so they demand the
  // trace lines at TRACE and their absence at LOG.
  for (const int level : {LOG, TRACE}) {
    const bool traced = level == TRACE;
    test::CapturedLog log(level);
    AWS_Uploader uploader(S3rver::kAccessKeyId, "");
    UploadEvents events;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The level is part of the key, so the second round does not write over the object of the
    // first.
    const AWS_Info info = Signed("uploads/clip-" + std::to_string(level) + ".mp4", path);
    const int id = uploader.Upload(info, &UploadEvents::Callback, &events);
    EXPECT_TRUE(events.WaitForEnd());
    uploader.Wait(id);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(events.Codes(), (std::vector<int>{1, 6, 4})) << level << err;
    EXPECT_EQ(out.find("Headers:") != std::string::npos, traced) << level << out;
    EXPECT_EQ(out.find("special header: ") != std::string::npos, traced) << level << out;
    EXPECT_EQ(out.find("sent 200000 bytes, 100%") != std::string::npos, traced) << level << out;
    // The request lines appear on standard error, the header and progress lines on standard
    // output; this is why the two captures are checked separately.
    EXPECT_EQ(err.find("> PUT /uploads/clip-") != std::string::npos, traced) << level << err;
    // The start and end are logged exactly once at either level.
    EXPECT_EQ(log.Count("S3 upload of " + path + " started"), 1u) << level << log.All();
    EXPECT_EQ(log.Count("S3 upload of " + path + " sent"), 1u) << level << log.All();
  }
}

TEST_F(AwsUploaderS3rverTest, WrongSignatureIsAnError) {
  const std::string path = dir_.WriteFile("clip.mp4", test::RandomBytes(20000));
  AWS_Uploader uploader(S3rver::kAccessKeyId, "");
  EXPECT_EQ(UploadAndWait(uploader, Signed("uploads/clip.mp4", path, "", "not-the-secret")), (std::vector<int>{1, 5}));
  // The server's own answer has to show up in the output, not just the error code.
  EXPECT_NE(last_errors_.find("403 Forbidden"), std::string::npos) << last_errors_;
  int status = 0;
  Download("uploads/clip.mp4", &status);
  // Shows that the refused upload left no object behind.
  EXPECT_EQ(status, 404);
}

TEST_F(AwsUploaderS3rverTest, AbortMidwayStopsTheTransfer) {
  const std::string path = dir_.Join("big.mkv");
  // 2 GiB gives the abort time to arrive before the transfer is over; the file is sparse, so it
  // needs little disk space.
  const uint64_t size = 2ULL << 30;
  test::MakeSparseFile(path, size);
  AWS_Uploader uploader(S3rver::kAccessKeyId, "");
  UploadEvents events;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int id = uploader.Upload(Signed("big.mkv", path), &UploadEvents::Callback, &events);
  ASSERT_GT(id, 0);
  // Waits for more than 1 MiB to be sent, so that the abort hits a transfer that is really under
  // way.
  EXPECT_TRUE(test::WaitFor([&] { return uploader.GetBytesSent(id) > (1 << 20); }, std::chrono::seconds(30)));
  EXPECT_TRUE(uploader.Abort(id));
  uploader.Wait(id);
  (void)testing::internal::GetCapturedStdout();
  (void)testing::internal::GetCapturedStderr();

  // No 6 between them: an aborted PUT never reaches the verification.
  EXPECT_EQ(events.Codes(), (std::vector<int>{1, 3}));
  EXPECT_LT(uploader.GetBytesSent(id), static_cast<int64_t>(size));
  // An aborted upload is not complete, although IsComplete answers true for an id it does not
  // know.
  EXPECT_FALSE(uploader.IsComplete(id));
}

TEST_F(AwsUploaderS3rverTest, ManagerCarriesAnUploadThrough) {
  const std::string content = test::RandomBytes(2 * 1024 * 1024);
  const std::string path = dir_.WriteFile("clip.mp4", content);
  auto manager = UploadManager::CreateForTest();
  // A short interval gives a quick upload the chance to report progress; the test does not depend
  // on it.
  manager->SetProgressIntervalForTest(std::chrono::milliseconds(10));
  test::UploadRecorder recorder;
  // The signing data comes right before the start, as from the cloud.
  recorder.on_prepare = [&](int id) {
    auto task = std::dynamic_pointer_cast<S3UploadTask>(manager->GetTask(id));
    // An ASSERT inside the lambda leaves only the lambda; the task would then stay unsigned and
    // the test would fail further down.
    ASSERT_NE(task, nullptr);
    // The key contains the task's id, so task 7001 is stored as uploads/7001/clip.mp4, the name
    // read back at the end.
    task->SetUploadInfo(Signed("uploads/" + std::to_string(id) + "/clip.mp4", path));
  };
  manager->SetDelegate(&recorder);
  ASSERT_TRUE(manager->Start(1));
  test::CapturedLog log;

  // Only the path is set. The bucket, key and signature arrive through on_prepare, once the
  // manager is about to start the task.
  AWS_Info unsigned_info;
  unsigned_info.localPath = path;
  auto task = std::make_shared<S3UploadTask>(unsigned_info);
  // The id is set beforehand, and AddTask has to keep it and return it.
  task->SetId(7001);
  task->SetBytesTotal(static_cast<int64_t>(content.size()));
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ASSERT_EQ(manager->AddTask(task), 7001);
  EXPECT_TRUE(test::WaitFor([&] { return recorder.Count("completed", 7001) == 1; }, std::chrono::seconds(30)));
  // The manager goes before the recorder is read. It holds a pointer to the recorder, which was
  // declared later and would otherwise be destroyed first.
  manager.reset();
  (void)testing::internal::GetCapturedStdout();
  (void)testing::internal::GetCapturedStderr();

  // Progress reports in between, when the upload lasted long enough.
  const auto calls = recorder.Calls(7001);
  // At least prepare and completed. An ASSERT, because front and back need a filled list.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls.front(), "prepare");
  EXPECT_EQ(calls.back(), "completed");
  EXPECT_EQ(task->GetStatus(), kUploadComplete);
  EXPECT_TRUE(task->IsComplete());
  // After completion, an update with 0 must still leave the progress at the full size.
  task->UpdateProgress(0);
  EXPECT_EQ(task->GetProgress().bytesLoaded, static_cast<int64_t>(content.size()));
  EXPECT_TRUE(log.Contains("[S3UploadTask] starting task: 7001")) << log.All();
  EXPECT_TRUE(log.Contains("[S3UploadTask] Upload Complete : " + path)) << log.All();
  EXPECT_TRUE(log.Contains("verified ok!")) << log.All();
  EXPECT_EQ(test::Md5Hex(Download("uploads/7001/clip.mp4")), test::Md5Hex(content));
}

}  // namespace
}  // namespace LURNA
