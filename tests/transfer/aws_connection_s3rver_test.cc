// The S3 client against a real S3-compatible server (s3rver), which checks
// signature version 2 independently and stores what it receives.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "support/s3rver.h"
#include "support/temp_dir.h"
#include "transfer/aws_connection.h"
#include "transfer/aws_signing.h"
#include "transfer/test_content.h"

namespace LURNA {
namespace {

using test::Md5Hex;
using test::RandomBytes;
using test::S3rver;

// Exercises uploads, downloads, copies, listings and deletes through AWS_Connection, then checks
// both the answers and what the server holds afterwards. gtest builds a new fixture per test, and
// its SetUp starts a server that the helpers' connections are pointed at. An AWS_IO carries the
// request's headers and signature in and brings the status, headers and body back; a separate HEAD
// or GET often confirms the effect. A connection with a secret signs for itself, while one with an
// empty secret relies on SignAsTheCloud having filled the AWS_IO before the call. Bucket-level
// tests use a derived fixture that tolerates signature mismatches.
constexpr const char* kBucket = "media";

class AwsConnectionS3rverTest : public testing::Test {
 protected:
  void StartServer(const S3rver::Options& options) {
    std::string error;
    server_ = S3rver::Start(options, &error);
    // A fatal assertion returns only from this helper. SetUp has nothing left to do after it, and
    // gtest skips the test body when SetUp fails fatally, so no test runs with a null server_.
    ASSERT_NE(server_, nullptr) << error;
  }

  void SetUp() override { StartServer({.buckets = {kBucket}}); }

  // A connection that signs locally with the server's key.
  std::unique_ptr<AWS_Connection> LocalSigner() const { return Signer(S3rver::kSecret); }

  // Needs a running server, since the host comes from server_. An empty secret gives a connection
  // that cannot sign, so the caller must put a signature in the AWS_IO first.
  std::unique_ptr<AWS_Connection> Signer(const std::string& secret) const {
    auto connection = std::make_unique<AWS_Connection>(S3rver::kAccessKeyId, secret);
    connection->SetHost(server_->Host());
    return connection;
  }

  // Reads the object back; "" with a failure when it cannot be read.
  std::string Download(const std::string& key) const {
    std::ostringstream out;
    // The body goes straight into out, so io.bodyBuffer is not where the object ends up.
    AWS_IO io(&out);
    LocalSigner()->GetObject(kBucket, key, io);
    // A non-fatal check is needed here because gtest's ASSERT macros return without a value and do
    // not compile in a function that returns a string.
    EXPECT_TRUE(io.IsSuccess()) << key << "\n" << io.Dump();
    return out.str();
  }

  // Uploads `content` as `key` with a locally signed request.
  void Upload(const std::string& key, const std::string& content, const std::string& acl = "") {
    const std::string path = dir_.WriteFile("upload", content);
    AWS_IO io;
    LocalSigner()->PutObject(kBucket, key, acl, path, io);
    // A failure here ends only Upload, not the test that called it. Callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE so that they stop too.
    ASSERT_TRUE(io.IsSuccess()) << key << "\n" << io.Dump();
  }

  // Pass head to inspect the answer's headers; without it a local AWS_IO takes the answer and only
  // the status survives. The request is signed with the right secret, so a 404 speaks of the
  // object and not of the signature.
  int HeadStatus(const std::string& key, AWS_IO* head = nullptr) const {
    AWS_IO own;
    AWS_IO& io = head != nullptr ? *head : own;
    LocalSigner()->HeadObject(kBucket, key, io);
    return io.statusCode;
  }

  // The request headers and signature the cloud would hand out for an
  // upload of `key` with `content_type`.
  static void SignAsTheCloud(AWS_IO& io, const std::string& secret, const std::string& key,
                             const std::string& content_type) {
    // The date is formatted once and used for both the header and the signed text. Two separate
    // calls could fall in different seconds, and the signature would no longer match the header.
    const std::string date = FormatHttpDate();
    io.requestHeaders["Content-Type"] = content_type;
    io.requestHeaders["x-amz-date"] = date;
    // For video/mp4 and key uploads/42/clip.mp4 the signed lines are PUT, an empty Content-MD5,
    // video/mp4, an empty date, the two x-amz headers and /media/uploads/42/clip.mp4. The date
    // line is empty because x-amz-date carries the date. The ACL is fixed to public-read, so
    // PutObject must be called with that same ACL. The key goes in unescaped, which suits only
    // keys that need no escaping.
    io.signature = HmacSha1Base64(secret, "PUT\n\n" + content_type + "\n\nx-amz-acl:public-read\nx-amz-date:" + date +
                                              "\n/" + kBucket + "/" + key);
  }

  test::TempDir dir_;
  std::unique_ptr<S3rver> server_;
};

TEST_F(AwsConnectionS3rverTest, LocallySignedUploadLandsByteExact) {
  // Several transfer blocks, and a key that needs escaping.
  const std::string content = RandomBytes(3 * 1024 * 1024 + 17);
  const std::string path = dir_.WriteFile("film.mkv", content);
  // The space, parentheses, plus sign and the two UTF-8 bytes C3 A9 (é) exercise the escaping.
  // Upload, HEAD and download all take the key in this raw form and must arrive at the same
  // object.
  const std::string key = "films/My Film (2001)/caf\xC3\xA9+1.mkv";
  AWS_IO io;
  LocalSigner()->PutObject(kBucket, key, "public-read", path, io);
  ASSERT_TRUE(io.IsSuccess()) << io.Dump() << io.bodyBuffer.str();
  EXPECT_EQ(io.statusCode, 200);
  EXPECT_EQ(io.sentBytes, static_cast<int64_t>(content.size()));
  // For an object stored by a single PUT the ETag is the MD5 of its bytes in double quotes, so the
  // quotes belong to the expected value.
  EXPECT_EQ(io.responseHeaders["ETag"], "\"" + Md5Hex(content) + "\"");

  AWS_IO head;
  EXPECT_EQ(HeadStatus(key, &head), 200);
  EXPECT_EQ(head.responseHeaders["Content-Length"], std::to_string(content.size()));
  EXPECT_EQ(head.responseHeaders["ETag"], "\"" + Md5Hex(content) + "\"");

  const std::string back = Download(key);
  EXPECT_EQ(Md5Hex(back), Md5Hex(content));
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing two strings of 3145745 bytes each;
  // the digest check above gives the short message.
  EXPECT_TRUE(back == content);
}

TEST_F(AwsConnectionS3rverTest, CloudSignedUploadLandsByteExact) {
  const std::string content = RandomBytes(200000);
  const std::string path = dir_.WriteFile("clip.mp4", content);
  const std::string key = "uploads/42/clip.mp4";
  // No secret here: the signature comes with the request, as from the cloud.
  auto connection = Signer("");
  AWS_IO io;
  SignAsTheCloud(io, S3rver::kSecret, key, "video/mp4");
  connection->PutObject(kBucket, key, "public-read", path, io);
  ASSERT_TRUE(io.IsSuccess()) << io.Dump() << io.bodyBuffer.str();
  EXPECT_EQ(io.responseHeaders["ETag"], "\"" + Md5Hex(content) + "\"");

  AWS_IO head;
  EXPECT_EQ(HeadStatus(key, &head), 200);
  // The type was given only in requestHeaders, so finding it on the stored object shows that
  // PutObject sent the caller's headers along.
  EXPECT_EQ(head.responseHeaders["Content-Type"], "video/mp4");
  EXPECT_EQ(Md5Hex(Download(key)), Md5Hex(content));
}

TEST_F(AwsConnectionS3rverTest, WrongSignatureIsRefused) {
  const std::string path = dir_.WriteFile("clip.mp4", RandomBytes(5000));
  const std::string key = "uploads/43/clip.mp4";
  auto connection = Signer("");
  AWS_IO io;
  // Only the secret differs from the accepted upload's signing steps; the signed text still
  // describes this request, so the refusal comes from the signature itself.
  SignAsTheCloud(io, "not-the-secret", key, "video/mp4");
  testing::internal::CaptureStderr();
  connection->PutObject(kBucket, key, "public-read", path, io);
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(io.statusCode, 403);
  EXPECT_EQ(io.statusText, "403 Forbidden\r\n");
  // A refusal is a completed exchange, so error stays false and IsSuccess fails on the 403 alone.
  EXPECT_FALSE(io.error);
  EXPECT_FALSE(io.IsSuccess());
  EXPECT_NE(io.bodyBuffer.str().find("<Code>SignatureDoesNotMatch</Code>"), std::string::npos) << io.bodyBuffer.str();
  EXPECT_NE(errors.find("#### ERROR: Operation failed:\nresult: 403 Forbidden"), std::string::npos) << errors;
  EXPECT_EQ(HeadStatus(key), 404);

  // A locally signed request with the wrong secret fares no better.
  AWS_IO local;
  // gtest allows one stderr capture at a time, so the first had to be collected before this one
  // starts.
  testing::internal::CaptureStderr();
  Signer("wrong")->PutObject(kBucket, key, "public-read", path, local);
  (void)testing::internal::GetCapturedStderr();
  EXPECT_EQ(local.statusCode, 403);
  EXPECT_EQ(HeadStatus(key), 404);
}

TEST_F(AwsConnectionS3rverTest, CopyAndDeleteObjects) {
  const std::string content = RandomBytes(70000);
  ASSERT_NO_FATAL_FAILURE(Upload("music/a.mp3", content));
  auto connection = LocalSigner();

  AWS_IO copy;
  connection->CopyObject(kBucket, "music/a.mp3", kBucket, "backup/a.mp3", true, copy);
  ASSERT_TRUE(copy.IsSuccess()) << copy.Dump() << copy.bodyBuffer.str();
  // S3 can answer a copy with status 200 and still put an error in the body, so the result element
  // is checked as well as the status.
  EXPECT_NE(copy.bodyBuffer.str().find("<CopyObjectResult"), std::string::npos) << copy.bodyBuffer.str();
  EXPECT_EQ(Md5Hex(Download("backup/a.mp3")), Md5Hex(content));

  AWS_IO removal;
  connection->DeleteObject(kBucket, "music/a.mp3", removal);
  EXPECT_TRUE(removal.IsSuccess()) << removal.Dump();
  EXPECT_EQ(removal.statusCode, 204);
  testing::internal::CaptureStderr();
  // EXPECT lets the test go on to collect the captured stderr even if this fails; an ASSERT would
  // return with the capture still running.
  EXPECT_EQ(HeadStatus("music/a.mp3"), 404);
  (void)testing::internal::GetCapturedStderr();
  // The copy has to outlive its source, which shows it is an object of its own.
  EXPECT_EQ(HeadStatus("backup/a.mp3"), 200);
}

TEST_F(AwsConnectionS3rverTest, ObjectAclAndAccountListing) {
  ASSERT_NO_FATAL_FAILURE(Upload("a.txt", "text", "public-read"));
  auto connection = LocalSigner();

  AWS_IO acl;
  const std::string policy = connection->GetObjectAcl(kBucket, "a.txt", acl);
  EXPECT_TRUE(acl.IsSuccess()) << acl.Dump() << policy;
  EXPECT_NE(policy.find("<AccessControlPolicy"), std::string::npos) << policy;
  // The policy comes back as the return value, and bodyBuffer stays empty.
  EXPECT_EQ(acl.bodyBuffer.str(), "");

  // The account listing is signed for "/", which s3rver checks as S3 does.
  const auto& buckets = connection->GetBuckets(false, true);
  ASSERT_EQ(buckets.size(), 1u);
  EXPECT_EQ(buckets[0].name, kBucket);
  EXPECT_FALSE(buckets[0].creationDate.empty());
  // The first argument was false, so the bucket is listed without its contents; the bucket test
  // passes true and gets them.
  EXPECT_TRUE(buckets[0].objects.empty());
}

// Bucket-level requests are signed for "/bucket/" as S3 defines it; s3rver
// computes "/bucket" for them, so this server accepts any well-formed
// signature.
class AwsConnectionS3rverBucketTest : public AwsConnectionS3rverTest {
 protected:
  // Replaces the base SetUp instead of calling it, so just one server is started, with the relaxed
  // option.
  void SetUp() override { StartServer({.buckets = {kBucket}, .allow_mismatched_signatures = true}); }
};

TEST_F(AwsConnectionS3rverBucketTest, CreateListAndDeleteBuckets) {
  auto connection = LocalSigner();
  AWS_IO create;
  connection->CreateBucket("archive.lurna", create);
  ASSERT_TRUE(create.IsSuccess()) << create.Dump() << create.bodyBuffer.str();

  const std::string path = dir_.WriteFile("x.mkv", RandomBytes(1234));
  // The keys are uploaded in reverse order, so finding a/first.mkv first below reflects the
  // listing's order and not the order of upload.
  for (const char* key : {"b/second.mkv", "a/first.mkv"}) {
    AWS_IO put;
    connection->PutObject("archive.lurna", key, "", path, put);
    ASSERT_TRUE(put.IsSuccess()) << key << put.Dump();
  }

  AWS_IO listing;
  connection->ListBucket("archive.lurna", listing);
  ASSERT_TRUE(listing.IsSuccess()) << listing.Dump();
  EXPECT_NE(listing.bodyBuffer.str().find("<Key>a/first.mkv</Key>"), std::string::npos);

  // Held by reference because the address is compared further down to show that a call without
  // refresh hands back the same list.
  const auto& buckets = connection->GetBuckets(true, true);
  ASSERT_EQ(buckets.size(), 2u);
  // The order of the two buckets is not assumed. If the first is not the archive the second is
  // taken, and the name check that follows catches the case where neither is.
  const AWS_Bucket& archive = buckets[0].name == "archive.lurna" ? buckets[0] : buckets[1];
  EXPECT_EQ(archive.name, "archive.lurna");
  ASSERT_EQ(archive.objects.size(), 2u);
  EXPECT_EQ(archive.objects[0].key, "a/first.mkv");
  EXPECT_EQ(archive.objects[0].size, "1234");
  EXPECT_FALSE(archive.objects[0].lastModified.empty());
  EXPECT_FALSE(archive.objects[0].eTag.empty());
  EXPECT_EQ(archive.objects[0].storageClass, "STANDARD");
  EXPECT_EQ(archive.objects[1].key, "b/second.mkv");
  // Without refresh the kept list is returned as it is.
  EXPECT_EQ(&connection->GetBuckets(false, false), &buckets);

  // One capture covers the refused delete and the final 404. The checks up to its end are all
  // EXPECT, so the test cannot return before the capture is collected.
  testing::internal::CaptureStderr();
  AWS_IO refused;
  connection->DeleteBucket("archive.lurna", refused);  // not empty
  EXPECT_EQ(refused.statusCode, 409);
  // S3 deletes only empty buckets, so both objects must go before the second DeleteBucket can
  // succeed.
  for (const char* key : {"b/second.mkv", "a/first.mkv"}) {
    AWS_IO removal;
    connection->DeleteObject("archive.lurna", key, removal);
    EXPECT_TRUE(removal.IsSuccess()) << removal.Dump();
  }
  AWS_IO removal;
  connection->DeleteBucket("archive.lurna", removal);
  EXPECT_TRUE(removal.IsSuccess()) << removal.Dump();
  AWS_IO gone;
  connection->ListBucket("archive.lurna", gone);
  (void)testing::internal::GetCapturedStderr();
  EXPECT_EQ(gone.statusCode, 404);
}

TEST_F(AwsConnectionS3rverBucketTest, AclWritesThatTheServerDoesNotImplement) {
  // s3rver answers these 501; the answer is parsed like any refusal.
  ASSERT_NO_FATAL_FAILURE(Upload("a.txt", "text"));
  auto connection = LocalSigner();
  testing::internal::CaptureStderr();
  // Each call gets its own AWS_IO, so the three answers can be checked together after the capture
  // has ended.
  AWS_IO object_acl, canned, bucket_acl;
  connection->PutObjectAcl(kBucket, "a.txt", "<AccessControlPolicy/>", object_acl);
  connection->SetObjectCannedAcl(kBucket, "a.txt", "private", canned);
  (void)connection->GetBucketAcl(kBucket, bucket_acl);
  (void)testing::internal::GetCapturedStderr();
  for (AWS_IO* io : {&object_acl, &canned, &bucket_acl}) {
    EXPECT_EQ(io->statusCode, 501) << io->Dump();
    EXPECT_FALSE(io->IsSuccess());
    EXPECT_FALSE(io->error);
  }
}

}  // namespace
}  // namespace LURNA
