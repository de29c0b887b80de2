// The S3 uploader against a scripted loopback peer: the answers, stalls and
// cuts that a real S3 server will not produce on demand, and what goes on
// the wire.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/captured_log.h"
#include "support/daemon_runner.h"
#include "support/temp_dir.h"
#include "support/thread_helpers.h"
#include "transfer/aws_uploader.h"
#include "transfer/scripted_peer.h"
#include "transfer/test_content.h"
#include "transfer/upload_events.h"

namespace LURNA {
namespace {

using namespace std::chrono_literals;
using test::HeadHeader;
using test::PeerConnection;
using test::ReadHeadContinuing;
using test::ScriptedPeer;
using test::UploadEvents;

constexpr const char* kKeyId = "AKIDCLOUD";
constexpr const char* kSecret = "cloud-secret";
// The zero Content-Length tells the client that the answer is complete, so the connection can
// carry the next request.
constexpr const char* kOk = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
// As S3 answers a plain PUT: the ETag is the MD5 of the body ("{md5}" is
// replaced by it, "{MD5}" by it in upper case).
constexpr const char* kStored = "HTTP/1.1 200 OK\r\nETag: \"{md5}\"\r\nContent-Length: 0\r\n\r\n";
constexpr const char* kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";

// Replaces the first occurrence of each mark and returns text without marks unchanged.
// AFailedPutLogsItsRealReason also uses it to fill in an expected log message.
std::string WithBodyMd5(std::string answer, const std::string& body) {
  std::string md5 = test::Md5Hex(body);
  for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{md5}", md5},
                                    {"{MD5}", [&md5] {
                                       std::string upper = md5;
                                       // Covers a server that writes its ETag in capitals; the
                                       // uploader has to compare the hex digits without regard to
                                       // case.
                                       for (char& c : upper) c = static_cast<char>(std::toupper(c));
                                       return upper;
                                     }()}}) {
    if (const size_t at = answer.find(mark); at != std::string::npos) answer.replace(at, mark.size(), value);
  }
  return answer;
}

// Answers every request of a connection like S3: a PUT after reading its
// body with `put_answer`, anything else (the verification) with
// `head_answer`.
ScriptedPeer::Script S3Like(std::string put_answer, std::string head_answer = kOk) {
  // The answers are moved into the lambda, because the peer runs the script after S3Like has
  // returned.
  return [put_answer = std::move(put_answer), head_answer = std::move(head_answer)](PeerConnection& c) {
    for (;;) {
      const std::string head = ReadHeadContinuing(c);
      // An empty head means that no further request came, which ends the script for this
      // connection.
      if (head.empty()) return;
      if (head.starts_with("PUT ")) {
        // The body is read in full before the answer goes out, both to compute its MD5 and so that
        // the next head starts at the right byte. The length comes from the Content-Length header,
        // which a PUT therefore has to carry.
        const std::string body = c.ReadBody(std::stoull(HeadHeader(head, "Content-Length")));
        if (!c.Send(WithBodyMd5(put_answer, body))) return;
      } else if (!c.Send(head_answer)) {
        return;
      }
    }
  };
}

// Takes the request head, then reads nothing more.
void StallAfterHead(PeerConnection& c) {
  // The head is taken first so that the request is recorded and a test can wait for it; with the
  // body left unread, the client's sends soon block.
  ReadHeadContinuing(c);
  c.Stall();
}

// Fixture for uploads to a ScriptedPeer. Run takes one upload from Start to its last code and
// hands back the codes in order. Tests that act in the middle of an upload call Start themselves,
// then wait and call EndCapture.
class AwsUploaderPeerTest : public testing::Test {
 protected:
  AWS_Info Info(const ScriptedPeer& peer, const std::string& path, const std::string& contentType = "") const {
    // The key contains a space, which has to appear as %20 in the request line.
    return test::CloudSignedInfo(peer.Host(), "media", "films/a b.mp4", path, kKeyId, kSecret, contentType);
  }

  std::unique_ptr<AWS_Uploader> MakeUploader() const {
    auto uploader = std::make_unique<AWS_Uploader>(kKeyId, "");
    // A failed verification is repeated after this interval; 10 ms keeps the test that uses up all
    // its tries short.
    uploader->SetVerifyRetryInterval(10ms);
    return uploader;
  }

  // Starts an upload whose printed output is kept out of the test's.
  int Start(AWS_Uploader& uploader, const AWS_Info& info, UploadEvents& events) {
    // GoogleTest allows one capture per stream at a time, so a second Start needs an EndCapture
    // before it; capturing_ records that one is open.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    capturing_ = true;
    return uploader.Upload(info, &UploadEvents::Callback, &events);
  }

  // Ends the capture of Start; returns what went to standard error.
  std::string EndCapture() {
    // Makes a second call harmless, so TearDown can call this whether or not the test has already
    // done so.
    if (!capturing_) return {};
    capturing_ = false;
    (void)testing::internal::GetCapturedStdout();
    return testing::internal::GetCapturedStderr();
  }

  // One upload to its end; its codes.
  std::vector<int> Run(const AWS_Info& info, AWS_Uploader* given = nullptr) {
    std::unique_ptr<AWS_Uploader> own = given == nullptr ? MakeUploader() : nullptr;
    AWS_Uploader& uploader = given != nullptr ? *given : *own;
    // The upload holds a pointer to this local object, so Wait has to come before the return. The
    // object is also destroyed before an uploader held in own.
    UploadEvents events;
    const int id = Start(uploader, info, events);
    EXPECT_GT(id, 0);
    EXPECT_TRUE(events.WaitForEnd(30s));
    uploader.Wait(id);
    // Kept in a member so that a failed expectation in the test can print what the upload wrote to
    // standard error.
    errors_ = EndCapture();
    return events.Codes();
  }

  // A failed ASSERT leaves the test early; the capture is closed here so that the next test can
  // open its own.
  void TearDown() override { EndCapture(); }

  test::TempDir dir_;
  std::string errors_;
  bool capturing_ = false;
};

// As the tests here show, code 1 comes first, 6 means that the verification has begun, and an
// upload ends with 4 (verified), 5 (failed) or 3 (aborted). A PUT counts as stored only if its
// answer is a success and its ETag matches the MD5 of the bytes sent; otherwise no verification
// follows.
TEST_F(AwsUploaderPeerTest, AnswersBecomeCodes) {
  struct Case {
    const char* name;
    std::string put_answer;
    std::string head_answer;
    std::vector<int> codes;
    // Number of HEAD requests expected: 0 after a failed PUT, 1 when the object is readable at
    // once, and 3 when each try gets a 404.
    size_t verifications;
  };
  const Case cases[] = {
      {"stored and readable", kStored, kOk, {1, 6, 4}, 1},
      {"HTTP/1.0 status line", "HTTP/1.0 200 OK\r\nETag: \"{md5}\"\r\nContent-Length: 0\r\n\r\n", kOk, {1, 6, 4}, 1},
      {"ETag in capitals, unquoted", "HTTP/1.1 200 OK\r\netag: {MD5}\r\nContent-Length: 0\r\n\r\n", kOk, {1, 6, 4}, 1},
      {"ETag of other bytes", "HTTP/1.1 200 OK\r\nETag: \"0123456789abcdef0123456789abcdef\"\r\nContent-Length: 0\r\n\r\n", kOk, {1, 5}, 0},
      {"no ETag", kOk, kOk, {1, 5}, 0},
      {"refused", "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", kOk, {1, 5}, 0},
      {"100 Continue, then refused",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n",
       kOk,
       {1, 5},
       0},
      {"stored but never readable", kStored, kNotFound, {1, 6, 5}, 3},
  };
  const std::string path = dir_.WriteFile("film.mp4", test::RandomBytes(70000));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(S3Like(c.put_answer, c.head_answer));
    EXPECT_EQ(Run(Info(peer, path)), c.codes) << errors_;
    const auto requests = peer.Requests();
    // One PUT plus the verifications. An ASSERT, because the loop below indexes into the list.
    ASSERT_EQ(requests.size(), 1 + c.verifications);
    for (size_t i = 1; i < requests.size(); ++i) {
      EXPECT_TRUE(requests[i].starts_with("HEAD /films/a%20b.mp4 HTTP/1.1\r\n")) << requests[i];
    }
  }
}

TEST_F(AwsUploaderPeerTest, SendsTheCloudsHeadersWithTheForcedAcl) {
  ScriptedPeer peer(S3Like(kStored));
  const std::string content = test::RandomBytes(5000);
  const std::string path = dir_.WriteFile("film.mp4", content);

  AWS_Info typed = Info(peer, path, "video/mp4");
  // Info's signature is already computed at this point, and the request must still carry
  // public-read.
  typed.headers["x-amz-acl"] = "private";  // the info's access control wins
  ASSERT_EQ(Run(typed), (std::vector<int>{1, 6, 4})) << errors_;
  ASSERT_EQ(Run(Info(peer, path)), (std::vector<int>{1, 6, 4})) << errors_;

  const auto requests = peer.Requests();
  // Each upload makes a PUT and then a HEAD: 0 and 1 belong to the typed upload, 2 and 3 to the
  // one without a type.
  ASSERT_EQ(requests.size(), 4u);
  const std::string& put = requests[0];
  EXPECT_TRUE(put.starts_with("PUT /films/a%20b.mp4 HTTP/1.1\r\n")) << put;
  EXPECT_EQ(HeadHeader(put, "Host"), "media." + peer.Host());
  EXPECT_EQ(HeadHeader(put, "Authorization"), std::string("AWS ") + kKeyId + ":" + typed.signature);
  EXPECT_EQ(HeadHeader(put, "x-amz-acl"), "public-read");
  // The signature covers this date, so it has to arrive exactly as the cloud wrote it; the Date
  // header checked next is sent as well.
  EXPECT_EQ(HeadHeader(put, "x-amz-date"), typed.headers["x-amz-date"]);
  EXPECT_FALSE(HeadHeader(put, "Date").empty());
  EXPECT_EQ(HeadHeader(put, "Content-Type"), "video/mp4");
  EXPECT_EQ(HeadHeader(put, "Content-Length"), std::to_string(content.size()));
  // Signature version 2 covers the x-amz- headers of a request, so one added after signing would
  // make S3 refuse it. Sign adds this header to requests signed locally, but it must not appear
  // here.
  EXPECT_EQ(put.find("x-amz-storage-class"), std::string::npos);
  // Without a type from the cloud, none is sent: the signature covers none.
  EXPECT_EQ(requests[2].find("Content-Type"), std::string::npos) << requests[2];
  // The verification asks without credentials.
  EXPECT_EQ(requests[1].find("Authorization"), std::string::npos) << requests[1];
}

TEST_F(AwsUploaderPeerTest, CloudHeaderLineEndsAreDroppedAndControlCharactersRefused) {
  ScriptedPeer peer(S3Like(kStored));
  const std::string path = dir_.WriteFile("film.mp4", "bytes");
  AWS_Info info = Info(peer, path);
  const std::string date = info.headers["x-amz-date"];
  // A stray carriage return at the end of a value is dropped, and the upload goes through with the
  // plain date.
  info.headers["x-amz-date"] = date + "\r";
  ASSERT_EQ(Run(info), (std::vector<int>{1, 6, 4})) << errors_;
  EXPECT_EQ(HeadHeader(peer.Requests().at(0), "x-amz-date"), date);

  // This line end sits inside the value and would start a second header line, so the upload is
  // refused, not trimmed.
  info.headers["x-amz-meta-note"] = "one\r\nx-amz-acl: private";
  test::CapturedLog log;
  EXPECT_EQ(Run(info), (std::vector<int>{1, 5}));
  EXPECT_TRUE(log.Contains("refused request header \"x-amz-meta-note\"")) << log.All();
  // Both requests, a PUT and a HEAD, come from the first upload.
  EXPECT_EQ(peer.Requests().size(), 2u);  // nothing more was sent
}

// Each row ends a blocked upload in a different way. An abort and the destruction of the uploader
// report 3, while the low-speed limit counts as a failure and reports 5.
TEST_F(AwsUploaderPeerTest, StalledPeerStillEndsQuickly) {
  // Abort, and the uploader going away at shutdown, both end an upload whose
  // peer stopped reading; the low-speed limit ends it on its own.
  enum class End { kAbort, kDestroy, kLowSpeed };
  struct Case {
    const char* name;
    End end;
    std::vector<int> codes;
  };
  const Case cases[] = {
      {"abort", End::kAbort, {1, 3}},
      {"uploader destroyed", End::kDestroy, {1, 3}},
      {"low-speed limit", End::kLowSpeed, {1, 5}},
  };
  const std::string path = dir_.Join("big.mkv");
  // 256 MiB is far more than the socket buffers hold, so the upload cannot finish while the peer
  // reads nothing. A sparse file takes up hardly any disk space.
  test::MakeSparseFile(path, 256ULL << 20);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(StallAfterHead);
    // Declared before the uploader and so destroyed after it, since a running upload may still
    // call back into it.
    UploadEvents events;
    auto uploader = MakeUploader();
    if (c.end == End::kLowSpeed) {
      S3TransferLimits limits;
      // One second lets the limit strike well within the 10 seconds allowed below.
      limits.low_speed_time = 1s;
      uploader->SetTransferLimits(limits);
    }
    const int id = Start(*uploader, Info(peer, path), events);
    ASSERT_GT(id, 0);
    // Waits until the peer has seen the request, so that the upload is ended in mid-transfer and
    // not before it began.
    ASSERT_TRUE(test::WaitFor([&] { return !peer.Requests().empty(); }, 10s));
    test::FinishWithin(15s, c.name, [&] {
      if (c.end == End::kAbort) {
        EXPECT_TRUE(uploader->Abort(id));
        uploader->Wait(id);
      } else if (c.end == End::kDestroy) {
        // The destructor has to end the running upload itself; nothing called Abort first.
        uploader.reset();
      } else {
        EXPECT_TRUE(events.WaitForEnd(10s));
      }
    });
    EndCapture();
    EXPECT_EQ(events.Codes(), c.codes);
    // The uploader is gone in the row that destroyed it. In the others, fewer bytes than the file
    // holds must have been counted.
    if (uploader) {
      EXPECT_LT(uploader->GetBytesSent(id), 256LL << 20);
    }
  }
}

TEST_F(AwsUploaderPeerTest, AbortEndsAVerificationThatKeepsFailing) {
  ScriptedPeer peer(S3Like(kStored, kNotFound));
  const std::string path = dir_.WriteFile("film.mp4", "bytes");
  auto uploader = MakeUploader();
  // With an hour between tries, the test can only finish in time if Abort interrupts the pause and
  // does not wait for the next try.
  uploader->SetVerifyRetryInterval(1h);
  UploadEvents events;
  const int id = Start(*uploader, Info(peer, path), events);
  ASSERT_TRUE(events.WaitForCode(AWS_S3_UPLOAD_VERIFYING, 10s));
  // The second request is the first HEAD. Its 404 sends the upload into the long pause.
  ASSERT_TRUE(test::WaitFor([&] { return peer.Requests().size() == 2; }, 10s));
  test::FinishWithin(10s, "abort during verification", [&] {
    uploader->Abort(id);
    uploader->Wait(id);
  });
  EndCapture();
  EXPECT_EQ(events.Codes(), (std::vector<int>{1, 6, 3}));
}

TEST_F(AwsUploaderPeerTest, AFailedPutLogsItsRealReason) {
  struct Case {
    const char* name;
    ScriptedPeer::Script script;
    std::string reason;  // "" when it is the transfer library's own message
  };
  const Case cases[] = {
      {"connection cut mid-body",
       [](PeerConnection& c) {
         ReadHeadContinuing(c);
         c.ReadBody(100000);
       },
       ""},
      {"cut after 100 Continue",
       [](PeerConnection& c) {
         c.ReadHead();
         // The client has now seen a status line, but an interim one. The log must give the broken
         // transfer as the reason and not 100 Continue, which the last check of the loop confirms.
         c.Send("HTTP/1.1 100 Continue\r\n\r\n");
         c.ReadBody(100000);
       },
       ""},
      {"server error with its own reason phrase",
       S3Like("HTTP/1.1 500 X\r\nContent-Length: 0\r\n\r\n"), "HTTP 500 X"},
      {"stored as other bytes",
       S3Like("HTTP/1.1 200 OK\r\nETag: \"0123456789abcdef0123456789abcdef\"\r\nContent-Length: 0\r\n\r\n"),
       "the answer's ETag \"0123456789abcdef0123456789abcdef\" is not the MD5 {md5} of the bytes sent"},
  };
  const std::string content = test::RandomBytes(300000);
  const std::string path = dir_.WriteFile("film.mkv", content);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(c.script);
    auto uploader = MakeUploader();
    test::CapturedLog log;
    EXPECT_EQ(Run(Info(peer, path), uploader.get()), (std::vector<int>{1, 5}));
    // Fills {md5} in the expected reason with the digest of the file, as the uploader should have
    // computed it.
    std::string reason = WithBodyMd5(c.reason, content);
    if (reason.empty()) {
      // The wording belongs to the transfer library, so it is read from the upload's own AWS_IO.
      // The uploader is new in each row, so its first upload has id 1.
      reason = uploader->GetIO(1)->transferError;
      EXPECT_FALSE(reason.empty());
    }
    EXPECT_TRUE(log.Contains("upload of " + path + " failed: " + reason)) << log.All();
    EXPECT_FALSE(log.Contains("??")) << log.All();
    EXPECT_FALSE(log.Contains("failed: 100 Continue")) << log.All();
  }
}

TEST_F(AwsUploaderPeerTest, BadBucketFailsWithoutARequest) {
  ScriptedPeer peer(S3Like(kStored));
  AWS_Info info = Info(peer, dir_.WriteFile("film.mp4", "bytes"));
  // Bucket names allow neither capitals nor underscores, and the bucket becomes part of the host
  // name. The refusal has to come before anything is sent.
  info.bucket = "Media_Bucket";
  test::CapturedLog log;
  EXPECT_EQ(Run(info), (std::vector<int>{1, 5}));
  EXPECT_TRUE(log.Contains("refused bucket \"Media_Bucket\"")) << log.All();
  EXPECT_TRUE(peer.Requests().empty());
}

TEST_F(AwsUploaderPeerTest, ExceptionInsideThePassEndsItInError) {
  ScriptedPeer peer(S3Like(kStored));
  UploadEvents events;
  // The callback throws when it is told of code 6, after the PUT has succeeded. The worker has to
  // catch this, log it and still report an end, so 5 follows 6.
  events.ThrowOn(AWS_S3_UPLOAD_VERIFYING);
  auto uploader = MakeUploader();
  test::CapturedLog log;
  const int id = Start(*uploader, Info(peer, dir_.WriteFile("film.mp4", "bytes")), events);
  ASSERT_TRUE(events.WaitForEnd(30s));
  uploader->Wait(id);
  EndCapture();
  EXPECT_EQ(events.Codes(), (std::vector<int>{1, 6, 5}));
  EXPECT_TRUE(log.Contains("Error - AWS_UploadWorker:DoTask : callback refused code 6")) << log.All();
}

TEST_F(AwsUploaderPeerTest, UploadsAreNumberedAndQueriesKnowOnlyThem) {
  ScriptedPeer peer(S3Like(kStored));
  const std::string content = "twelve bytes";
  const std::string path = dir_.WriteFile("film.mp4", content);
  auto uploader = MakeUploader();
  EXPECT_TRUE(uploader->IsReady());
  // One uploader serves both rounds: ids start at 1 and count up, and upload 1 stays known after
  // upload 2 has ended.
  for (int expected_id : {1, 2}) {
    UploadEvents events;
    EXPECT_EQ(Start(*uploader, Info(peer, path), events), expected_id);
    ASSERT_TRUE(events.WaitForEnd(30s));
    uploader->Wait(expected_id);
    EndCapture();
  }
  // Finished uploads still answer.
  EXPECT_EQ(uploader->GetBytesSent(1), static_cast<int64_t>(content.size()));
  EXPECT_TRUE(uploader->IsComplete(1));
  ASSERT_NE(uploader->GetIO(2), nullptr);
  EXPECT_EQ(uploader->GetIO(2)->statusCode, 200);

  // For an unknown id IsComplete says true, so it cannot tell a finished upload from one that
  // never existed; GetBytesSent (-1) and GetIO (null) can.
  EXPECT_TRUE(uploader->IsComplete(99));
  EXPECT_EQ(uploader->GetBytesSent(99), -1);
  EXPECT_FALSE(uploader->Abort(99));
  EXPECT_EQ(uploader->GetIO(99), nullptr);
}

TEST_F(AwsUploaderPeerTest, MissingFileStartsNothing) {
  ScriptedPeer peer(S3Like(kStored));
  UploadEvents events;
  {
    auto uploader = MakeUploader();
    // An id of 0 means that no upload was started; real ids begin at 1.
    EXPECT_EQ(uploader->Upload(Info(peer, dir_.Join("gone.mp4")), &UploadEvents::Callback, &events), 0);
  }
  // The uploader has joined every thread it had: nothing can call back now.
  EXPECT_TRUE(events.Codes().empty());
  EXPECT_TRUE(peer.Requests().empty());
}

TEST_F(AwsUploaderPeerTest, VerifyUploadNeedsAValidTarget) {
  ScriptedPeer peer(S3Like(kStored));
  EXPECT_FALSE(AWS_Uploader::VerifyUpload(nullptr));
  // The verification asks only about the object on the server, so the local path is never opened.
  AWS_Info info = Info(peer, "unused");
  info.key = "";
  EXPECT_FALSE(AWS_Uploader::VerifyUpload(&info));
  info.key = "films/a b.mp4";
  EXPECT_TRUE(AWS_Uploader::VerifyUpload(&info));
  // Only the valid target caused a request; the null info and the empty key were turned down
  // before any connection.
  ASSERT_EQ(peer.Requests().size(), 1u);
  EXPECT_TRUE(peer.Requests()[0].starts_with("HEAD /films/a%20b.mp4 HTTP/1.1\r\n")) << peer.Requests()[0];
}

}  // namespace
}  // namespace LURNA
