// The upload road with real peers: the cloud lists a transfer, the library
// uploads the file to s3rver with the cloud's signature, reports progress and
// starts encoding.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "config/config_manager.h"
#include "foundation/machine_identity.h"
#include "library/upload_info.h"
#include "support/captured_log.h"
#include "support/fault_proxy.h"
#include "support/test_clocks.h"
#include "transfer/test_content.h"
#include "upload_road_fixture.h"

namespace LURNA {
namespace {

using namespace std::chrono_literals;

class LibraryUploadTest : public test::UploadRoadFixture {
 protected:
  static std::string Text(const JsonObject& json, const char* key) {
    std::string value;
    json.GetString(key, value);
    return value;
  }
  // The bytes_loaded of the client's Uploading reports, in order.
  std::vector<int64_t> ReportedBytes(int id) {
    std::vector<int64_t> bytes;
    JsonArray history;
    Transfer(id).GetArray("history", history);
    for (size_t i = 0; i < history.Size(); ++i) {
      JsonObject entry(history[i]);
      std::string by, requested;
      entry.GetString("by", by);
      entry.GetString("requested", requested);
      int64_t loaded = 0;
      entry.GetInt64("bytes_loaded", loaded);
      if (by == "client" && requested == "Uploading") bytes.push_back(loaded);
    }
    return bytes;
  }
  // S3 behind the fault proxy: the upload and its verification go through it.
  std::unique_ptr<test::FaultProxy> ProxyInFrontOfS3() {
    std::string error;
    auto proxy = test::FaultProxy::Start(s3_->port(), &error);
    EXPECT_NE(proxy, nullptr) << error;
    if (proxy) ConfigManager::Instance().SetValue("com.lurna.s3.host", proxy->S3Host());
    return proxy;
  }
  // The object as S3 stored it matches the file byte for byte.
  void ExpectStored(int id, const std::string& path) {
    const std::string name = std::filesystem::path(path).filename().string();
    EXPECT_EQ(test::Md5Hex(StoredObject(id, name)), test::Md5Hex(test::ReadFile(path))) << name;
  }
  bool CancelledByClient(int id) {
    JsonArray history;
    Transfer(id).GetArray("history", history);
    for (size_t i = 0; i < history.Size(); ++i) {
      std::string requested;
      JsonObject(history[i]).GetString("requested", requested);
      if (requested == "Cancelled") return true;
    }
    return false;
  }
};

TEST(UploadInfoTest, FormatByteCount) {
  struct Case {
    int64_t count;
    const char* text;
  } cases[] = {
      {500, "500.00 bytes"},       {1023, "1023.00 bytes"},           {1536, "1.50 KB"},
      {1048576, "1.00 MB"},        {-1, "-1.00 bytes"},
      {int64_t{3} << 40, "3.00 TB"}, {int64_t{1} << 62, "4096.01 PB"},  // clamped to the largest unit
  };
  for (const Case& c : cases) EXPECT_EQ(FormatByteCount(c.count), c.text) << c.count;
}

TEST(UploadInfoTest, CanonicalHeaderLinesBecomeHeaders) {
  S3HeadersInfo signed_data;
  signed_data.bucket = "b";
  signed_data.key = "uploads/1/7001/f.mp4";
  signed_data.aws_id = "KEY";
  signed_data.signature = "c2ln";
  struct Case {
    const char* name;
    const char* canonical;
    std::map<std::string, std::string> headers;
  } cases[] = {
      {"value with and without a blank", "x-amz-date: Tue, 01 Jan 2030 00:00:00 GMT\nContent-Type:video/mp4",
       {{"x-amz-date", " Tue, 01 Jan 2030 00:00:00 GMT"}, {"Content-Type", "video/mp4"}}},
      {"a trailing CR goes", "x-amz-acl:public-read\r\nx-amz-date:d\r\n", {{"x-amz-acl", "public-read"}, {"x-amz-date", "d"}}},
      {"the later line wins, lines without a colon are skipped", "a:1\nnonsense\n\na:2:3", {{"a", "2:3"}}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    signed_data.canonical = c.canonical;
    AWS_Info info = MakeUploadInfo(signed_data, "/m/f.mp4", "s3.localhost:9");
    EXPECT_EQ(info.headers, c.headers) << c.name;
    EXPECT_EQ(info.bucket, "b");
    EXPECT_EQ(info.key, "uploads/1/7001/f.mp4");
    EXPECT_EQ(info.localPath, "/m/f.mp4");
    EXPECT_EQ(info.accessKeyId, "KEY");
    EXPECT_EQ(info.signature, "c2ln");
    EXPECT_EQ(info.acl, "public-read");
    EXPECT_EQ(info.s3Host, "s3.localhost:9");
  }
}

// Whether the ledger has recorded a failed attempt of transfer `id` (its
// line comes after the attempt and its next time are stored, so the clock
// may be moved from then on).
bool AttemptFailed(const test::CapturedLog& log, int id) {
  return log.Contains("pload of transfer " + std::to_string(id) + " failed");
}

TEST_F(LibraryUploadTest, APendingTransferIsUploadedVerifiedAndEncodedOnce) {
  ConfigManager::Instance().SetValue("com.lurna.lusync.provider", "pandastream");
  const std::string path = LibraryVideo("Heat (1995).mp4", 50u << 20);
  const int id = AddTransfer(path);
  NextCheck();
  ASSERT_TRUE(WaitUntil([&] { return TransferStatus(id) == "Encoding"; })) << Transfer(id).ToJsonString();

  EXPECT_EQ(RequestsFor("/api/file-transfer/get-s3-headers", id, "fileTransferId"), 1);
  EXPECT_EQ(RequestsFor("/api/file-transfer/start-encoding", id, "fileTransferId"), 1);
  std::string provider;
  Transfer(id).GetString("provider", provider);
  EXPECT_EQ(provider, "pandastream");
  const std::string content = test::ReadFile(path);
  EXPECT_EQ(test::Md5Hex(StoredObject(id, "Heat (1995).mp4")), test::Md5Hex(content));
  const std::vector<int64_t> bytes = ReportedBytes(id);
  ASSERT_FALSE(bytes.empty());
  for (size_t i = 1; i < bytes.size(); ++i) EXPECT_GE(bytes[i], bytes[i - 1]) << "bytes_loaded never shrinks";
  EXPECT_FALSE(CancelledByClient(id));

  // Later checks leave it alone.
  NextCheck();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(RequestsFor("/api/file-transfer/get-s3-headers", id, "fileTransferId"), 1);
  ConfigManager::Instance().DeleteValue("com.lurna.lusync.provider");
}

TEST_F(LibraryUploadTest, OnlyFilesOfTheLibraryLeaveTheMachine) {
  const std::string stranger = dir_.WriteFile("secret.mp4", "not for the cloud");
  const std::string changed = LibraryVideo("Changed.mp4", 4096, 1);
  // Changed after its description: a description sent later would record
  // the file as it then is, and the cloud would know that content.
  ASSERT_TRUE(WaitUntilDescribed());
  std::filesystem::resize_file(changed, 5000);
  test::CapturedLog log;
  const int first = AddTransfer(stranger);
  const int second = AddTransfer(changed);
  NextCheck();
  ASSERT_TRUE(WaitUntil([&] { return TransferStatus(first) == "Cancelled" && TransferStatus(second) == "Cancelled"; }));
  EXPECT_EQ(log.Count("WARN: refusing to upload"), 2u);
  EXPECT_EQ(Cloud().Requests("/api/file-transfer/get-s3-headers").Size(), 0u);
  EXPECT_EQ(uploads_->GetTask(first), nullptr);
}

TEST_F(LibraryUploadTest, MissingSigningDataFailsTheAttemptAndALaterCheckRetries) {
  const std::string path = LibraryVideo("Se7en (1995).mp4", 1u << 20);
  const int id = AddTransfer(path);
  Cloud().SetFault("http500", "/api/file-transfer/get-s3-headers");
  test::CapturedLog log;
  NextCheck();
  ASSERT_TRUE(WaitUntil([&] { return AttemptFailed(log, id); }));
  EXPECT_TRUE(log.Contains("Cannot get transfer s3 headers!"));
  EXPECT_EQ(StoredObject(id, "Se7en (1995).mp4"), "") << "nothing reached S3";
  EXPECT_EQ(TransferStatus(id), "Pending");

  // The next check, past the pause, tries again.
  NextCheck();
  ASSERT_TRUE(WaitUntil([&] { return TransferStatus(id) == "Encoding"; })) << log.All();
  EXPECT_EQ(RequestsFor("/api/file-transfer/get-s3-headers", id, "fileTransferId"), 2);
  EXPECT_TRUE(log.Contains("attempt 2 of 5"));
}

TEST_F(LibraryUploadTest, AWrongSignatureEndsInErrorWithoutEncoding) {
  JsonObject s3;
  s3.SetString("secret", "NOT-THE-SECRET");
  JsonObject config;
  config.Set("s3", s3);
  Cloud().AdminPost("config", config);
  const std::string path = LibraryVideo("Alien (1979).mp4", 1u << 20);
  const int id = AddTransfer(path);
  test::CapturedLog log;
  NextCheck();
  ASSERT_TRUE(WaitUntil([&] { return AttemptFailed(log, id); }));
  EXPECT_EQ(RequestsFor("/api/file-transfer/start-encoding", id, "fileTransferId"), 0);
  EXPECT_EQ(StoredObject(id, "Alien (1979).mp4"), "");
  EXPECT_NE(TransferStatus(id), "Encoding");
}

TEST_F(LibraryUploadTest, ACompletedUploadIsNeverSentAgainButEncodingIsRetried) {
  const std::string path = LibraryVideo("Up (2009).mp4", 1u << 20);
  const int id = AddTransfer(path);
  Cloud().SetFault("http500", "/api/file-transfer/start-encoding");
  test::CapturedLog log;
  NextCheck();
  ASSERT_TRUE(WaitUntil([&] { return log.Contains("ERROR: cannot start encoding! taskId: " + std::to_string(id)); }));
  EXPECT_NE(StoredObject(id, "Up (2009).mp4"), "");
  NextCheck();
  ASSERT_TRUE(WaitUntil([&] { return TransferStatus(id) == "Encoding"; })) << log.All();
  EXPECT_EQ(RequestsFor("/api/file-transfer/start-encoding", id, "fileTransferId"), 2);
  EXPECT_EQ(RequestsFor("/api/file-transfer/get-s3-headers", id, "fileTransferId"), 1) << "uploaded once";
}

TEST_F(LibraryUploadTest, ThreeUploadsAtOnceEachReportProgress) {
  std::vector<int> ids;
  for (int i = 0; i < 3; ++i) {
    ids.push_back(AddTransfer(LibraryVideo("Film " + std::to_string(i) + ".mp4", (100u + i) << 20)));
  }
  NextCheck();
  for (int id : ids) {
    ASSERT_TRUE(WaitUntil([&] { return TransferStatus(id) == "Encoding"; }, 120s)) << Transfer(id).ToJsonString();
    EXPECT_FALSE(ReportedBytes(id).empty()) << id;
  }
}

TEST_F(LibraryUploadTest, LogoutDuringAnUploadDropsTheTask) {
  const int id = AddTransfer(LibraryVideo("Long (2000).mp4", 1500u << 20));
  NextCheck();
  ASSERT_TRUE(WaitUntil([&] { return !ReportedBytes(id).empty(); })) << Transfer(id).ToJsonString();
  // What the uploads command shows while it runs: the task with its progress.
  JsonObject status;
  uploads_->GetStatus(status);
  JsonArray tasks;
  ASSERT_TRUE(status.GetArray("tasks", tasks));
  ASSERT_EQ(tasks.Size(), 1u) << status.ToJsonString();
  JsonObject task(tasks[0]);
  EXPECT_EQ(Text(task, "title"), "A film");
  int64_t total = 0;
  EXPECT_TRUE(task.GetInt64("bytes_total", total)) << status.ToJsonString();
  EXPECT_EQ(total, int64_t{1500} << 20);
  client_->Logout();
  ASSERT_TRUE(WaitUntil([&] { return uploads_->GetTask(id) == nullptr; }));
  EXPECT_EQ(RequestsFor("/api/file-transfer/start-encoding", id, "fileTransferId"), 0);
  EXPECT_NE(TransferStatus(id), "Encoding");
}

TEST_F(LibraryUploadTest, ACloudThatSaysCompleteDropsTheTaskWithoutCancelling) {
  const int id = AddTransfer(LibraryVideo("Heavy (2001).mp4", 1500u << 20));
  NextCheck();
  ASSERT_TRUE(WaitUntil([&] { return !ReportedBytes(id).empty(); })) << Transfer(id).ToJsonString();
  JsonObject change;
  change.SetString("status", "Complete");
  Cloud().UpdateTransfer(id, change);
  ASSERT_TRUE(WaitUntil([&] { return uploads_->GetTask(id) == nullptr; }));
  EXPECT_EQ(TransferStatus(id), "Complete");
  EXPECT_FALSE(CancelledByClient(id));
}

TEST_F(LibraryUploadTest, TheCheckerFetchesEveryThirtySecondsAndOnlyForThisMachine) {
  const std::string path = LibraryVideo("Heat (1995).mp4", 1u << 20);
  JsonObject other;
  other.SetString("machine_id", "another-machine");
  other.SetString("client_path", path);
  int other_id = 0;
  ASSERT_TRUE(Cloud().CreateTransfer(other).GetInt("id", other_id));
  auto lists = [] { return Cloud().Requests("/api/file-transfer/list").Size(); };

  // The opening's first tick fetched at once.
  ASSERT_TRUE(WaitUntil([&] { return lists() == 1; }));
  now_ += 6;  // a tick, but no fetch before 30 s
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(lists(), 1u);
  now_ += 24;
  ASSERT_TRUE(WaitUntil([&] { return lists() == 2; }));
  EXPECT_EQ(TransferStatus(other_id), "Pending") << "another machine's transfer is left alone";
  EXPECT_EQ(uploads_->GetTask(other_id), nullptr);

  // A list that cannot be read is asked for again after a pause (30 s
  // after one failure), not at the next tick.
  Cloud().SetFault("http500", "/api/file-transfer/list");
  now_ += 30;
  ASSERT_TRUE(WaitUntil([&] { return lists() == 3; }));
  now_ += 6;
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(lists(), 3u) << "not at the next tick";
  now_ += 24;
  ASSERT_TRUE(WaitUntil([&] { return lists() == 4; }));
  // Logged out: no fetch at all.
  client_->Logout();
  now_ += 60;
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(lists(), 4u);
}

TEST_F(LibraryUploadTest, AnS3OutageFailsTheAttemptAndALaterCheckCompletesIt) {
  const std::string path = LibraryVideo("Outage (2010).mp4", 600u << 20);
  const int id = AddTransfer(path);
  test::CapturedLog log;
  NextCheck();
  ASSERT_TRUE(WaitUntil([&] { return !ReportedBytes(id).empty(); })) << Transfer(id).ToJsonString();
  s3_.reset();  // S3 goes away mid-upload
  ASSERT_TRUE(WaitUntil([&] { return AttemptFailed(log, id); }));
  EXPECT_EQ(RequestsFor("/api/file-transfer/start-encoding", id, "fileTransferId"), 0);

  // S3 is back (on a new port); the next check uploads again, to the end.
  std::string error;
  s3_ = test::S3rver::Start({.buckets = {kBucket}}, &error);
  ASSERT_NE(s3_, nullptr) << error;
  ConfigManager::Instance().SetValue("com.lurna.s3.host", s3_->Host());
  JsonObject s3;
  s3.SetString("endpoint", s3_->Host());
  JsonObject config;
  config.Set("s3", s3);
  Cloud().AdminPost("config", config);
  NextCheck();
  ASSERT_TRUE(WaitUntil([&] { return TransferStatus(id) == "Encoding"; }, std::chrono::seconds(120))) << log.All();
  EXPECT_EQ(RequestsFor("/api/file-transfer/start-encoding", id, "fileTransferId"), 1);
  EXPECT_EQ(RequestsFor("/api/file-transfer/get-s3-headers", id, "fileTransferId"), 2);
  const std::string stored = s3_->directory() + "/" + kBucket + "/uploads/1/" + std::to_string(id) +
                             "/Outage (2010).mp4._S3rver_object";
  EXPECT_EQ(std::filesystem::file_size(stored), std::filesystem::file_size(path)) << "complete only once it is all there";
}

TEST_F(LibraryUploadTest, AnUnreachableS3IsTriedQuicklyThenHourlyAndNeverGivenUp) {
  auto proxy = ProxyInFrontOfS3();
  ASSERT_NE(proxy, nullptr);
  proxy->SetFault("refuse", "");
  const std::string path = LibraryVideo("Far (2011).mp4", 1u << 20);
  const int id = AddTransfer(path);
  test::CapturedLog log;
  // The ledger's line of each failed attempt, written once the attempt and
  // its next time are recorded, so that the clock is moved only after that.
  const std::string failed = "pload of transfer " + std::to_string(id) + " failed";
  NextCheck();
  ASSERT_TRUE(WaitUntil([&] { return log.Count(failed) == 1; })) << log.All();
  // Four more quick attempts, 30, 60, 120 and 240 s apart.
  for (int64_t pause : {30, 60, 120, 240}) {
    const size_t before = log.Count(failed);
    now_ += pause;
    ASSERT_TRUE(WaitUntil([&] { return log.Count(failed) == before + 1; })) << pause << "\n" << log.All();
  }
  EXPECT_TRUE(log.Contains("failed 5 times; it is tried again once an hour")) << log.All();
  // Then once an hour: not at the next checks, at the hour.
  const int tries = RequestsFor("/api/file-transfer/get-s3-headers", id, "fileTransferId");
  EXPECT_EQ(tries, 5);
  const size_t lists = Cloud().Requests("/api/file-transfer/list").Size();
  now_ += 1800;
  ASSERT_TRUE(WaitUntil([&] { return Cloud().Requests("/api/file-transfer/list").Size() > lists; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(RequestsFor("/api/file-transfer/get-s3-headers", id, "fileTransferId"), tries) << "not before the hour";
  now_ += 1800;
  ASSERT_TRUE(WaitUntil([&] { return log.Count(failed) == 6; })) << log.All();
  // Pending, or Uploading when a progress report of the attempt came before
  // its refused connection failed it.
  const std::string status = TransferStatus(id);
  EXPECT_TRUE(status == "Pending" || status == "Uploading") << "the transfer still waits: " << status;
  EXPECT_FALSE(CancelledByClient(id));

  // S3 is back: the next hourly attempt completes it.
  proxy->ClearFaults();
  now_ += 3600;
  ASSERT_TRUE(WaitUntil([&] { return TransferStatus(id) == "Encoding"; })) << log.All();
  ExpectStored(id, path);
  EXPECT_EQ(RequestsFor("/api/file-transfer/start-encoding", id, "fileTransferId"), 1);
}

TEST_F(LibraryUploadTest, AnS3FaultFailsTheAttemptWithItsReasonAndTheRetryCompletesIt) {
  auto proxy = ProxyInFrontOfS3();
  ASSERT_NE(proxy, nullptr);
  struct Case {
    const char* kind;
    int bytes;
    const char* reason;  // in the log line of the failed attempt
  } cases[] = {
      {"etag", 0, "is not the MD5"},
      {"http500", 0, "failed: HTTP 500 Internal Server Error"},
      {"cut", 100000, "failed: "},
  };
  int seed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string path = LibraryVideo(std::string(c.kind) + " (2012).mp4", 1u << 20, ++seed);
    const int id = AddTransfer(path);
    JsonObject fault;
    fault.SetString("kind", c.kind);
    fault.SetString("prefix", "/uploads/");
    fault.SetString("method", "PUT");
    if (c.bytes > 0) {
      fault.SetInt("bytes", c.bytes);
      fault.SetString("direction", "request");
    }
    proxy->SetFault(fault);
    test::CapturedLog log;
    NextCheck();
    ASSERT_TRUE(WaitUntil([&] { return AttemptFailed(log, id); }))
        << log.All();
    EXPECT_TRUE(log.Contains(std::string("upload of ") + path + " failed")) << log.All();
    EXPECT_TRUE(log.Contains(c.reason)) << log.All();
    EXPECT_FALSE(log.Contains("??")) << log.All();
    EXPECT_EQ(RequestsFor("/api/file-transfer/start-encoding", id, "fileTransferId"), 0);

    NextCheck();
    ASSERT_TRUE(WaitUntil([&] { return TransferStatus(id) == "Encoding"; })) << log.All();
    ExpectStored(id, path);
    EXPECT_EQ(RequestsFor("/api/file-transfer/start-encoding", id, "fileTransferId"), 1);
  }
}

TEST_F(LibraryUploadTest, StatusNamesAreMatchedExactly) {
  const std::string path = LibraryVideo("Heat (1995).mp4", 1u << 20);
  ASSERT_TRUE(WaitUntil([] { return Cloud().Requests("/api/file-transfer/list").Size() == 1; }));
  JsonObject transfer;
  transfer.SetInt("id", 7100);
  transfer.SetInt("direction", 1);
  transfer.SetString("machine_id", GetMachineId());
  transfer.SetString("client_path", path);
  transfer.SetString("status", "pending");
  JsonArray list;
  list.Add(transfer);
  JsonObject answer;
  answer.SetString("status", "success");
  answer.Set("data", list);
  JsonObject fault;
  fault.SetString("kind", "json");
  fault.SetString("path", "/api/file-transfer/list");
  fault.Set("body", answer);
  Cloud().SetFault(fault);
  NextCheck();
  ASSERT_TRUE(WaitUntil([] { return Cloud().Requests("/api/file-transfer/list").Size() == 2; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(uploads_->GetTask(7100), nullptr) << "\"pending\" is not \"Pending\"";
  EXPECT_EQ(Cloud().Requests("/api/file-transfer/get-s3-headers").Size(), 0u);
}

// While the cloud has forgotten the session and logging in again fails, the
// upload checker's failed fetch is logged once, then at most once a minute
// with its count, and its end once; the fetches back off as the
// description queue's sends do: 30 s, then 60 s, ...
TEST_F(LibraryUploadTest, ALostSessionIsLoggedOnceThenCountedAndTheChecksBackOff) {
  std::atomic<int64_t> login_now{1000};
  client_->SetLoginClockForTest({test::SteadyFrom(login_now), [](int) {}});
  auto lists = [] { return Cloud().Requests("/api/file-transfer/list").Size(); };
  ASSERT_TRUE(WaitUntil([&] { return lists() == 1; })) << "the checker's first look, at its start";
  JsonObject refuse;
  refuse.SetString("kind", "status");
  refuse.SetString("path", "/api/getToken");
  refuse.SetBool("persistent", true);
  Cloud().SetFault(refuse);
  Cloud().AdminPost("tokens/clear", JsonObject());
  Cloud().ClearRequests();
  test::CapturedLog log;
  const char* kLine = "ERROR: cannot get transfer list!";

  NextCheck();  // the session is found lost
  ASSERT_TRUE(WaitUntil([&] { return lists() == 1 && log.Count(kLine) == 1; })) << log.All();
  NextCheck();  // the first pause (30 s) is over
  ASSERT_TRUE(WaitUntil([&] { return lists() == 2; })) << log.All();
  NextCheck();  // within the second (60 s)
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(lists(), 2u) << "not before 60 s";
  NextCheck();
  ASSERT_TRUE(WaitUntil([&] { return lists() == 3 && log.Count(kLine) == 2; })) << log.All();
  EXPECT_TRUE(log.Contains("ERROR: cannot get transfer list! (2 times since the last such line, 3 in a row)"))
      << log.All();

  // The session is back: the next fetch works, and one line says so.
  Cloud().ClearFaults();
  login_now += 3600;
  ASSERT_TRUE(WaitUntil([&] { return !client_->IsSessionLost(); }));
  now_ += 121;  // past the third pause (120 s)
  ASSERT_TRUE(WaitUntil([&] { return log.Contains("the transfer list is read again after 3 failures"); }))
      << log.All();
  EXPECT_EQ(log.Count(kLine), 2u);
  EXPECT_EQ(log.Count("no longer knows this session"), 1u) << log.All();
}

}  // namespace
}  // namespace LURNA
