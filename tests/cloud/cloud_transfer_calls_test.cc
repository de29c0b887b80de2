/*
 * Checks the client's calls for devices, uploads and encoding against a fake cloud that records
 * requests. The fixture logs in first and keeps the token and the machine id, from which the tests
 * build the exact query or body they expect. Answers come from the fake cloud's own state, from a
 * prepared reply given to AnswerNext, or from a fault set on a path. The tests then compare the
 * result code, the output arguments and sometimes the log. Recorded requests pile up within a
 * test, so the log is cleared before a path is looked at a second time.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LuNetwork/http_client.h"
#include "cloud_fixture.h"
#include "foundation/machine_identity.h"
#include "support/captured_log.h"

namespace LURNA {
namespace {

class CloudTransferTest : public test::CloudFixture {
 protected:
  // The base set-up has to come first, because client_ is used right after it. A fatal failure
  // inside a called function ends only that function, so the wrapper is needed to stop here as
  // well. The token can be read only once the login has succeeded.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CloudFixture::SetUp());
    ASSERT_TRUE(LogIn());
    token_ = client_->GetToken();
    machine_id_ = GetMachineId();
  }

  // A pending upload of this machine on the fake cloud; its id.
  int CreateTransfer(const std::string& machine_id, const std::string& status = "Pending") {
    // filesize is larger than 32 bits can hold, so tests that read the transfer back also check
    // the width of that field.
    JsonObject desc;
    desc.SetString("machine_id", machine_id);
    desc.SetString("client_path", "/media/films/Heat (1995).mkv");
    desc.SetInt64("filesize", 5000000000);
    desc.SetString("status", status);
    // Starts at 0 so that an answer without an id fails the check below. That check is an EXPECT
    // because ASSERT cannot be used in a function that returns a value.
    int id = 0;
    Cloud().CreateTransfer(desc).GetInt("id", id);
    EXPECT_GT(id, 0);
    return id;
  }

  // Reads the request at index 0 for this path. If an earlier call went to the same path, the log
  // must be cleared first or the older query is returned.
  static std::string OnlyQuery(const std::string& path) {
    JsonObject request(Cloud().Requests(path)[0]);
    return request["query"].AsString();
  }

  std::string token_;
  std::string machine_id_;
};

// Without a login the calls return -1 before anything is sent. The output argument must be left
// alone too: returned still holds kPending at the end.
TEST_F(CloudTransferTest, EveryCallNeedsTheLogin) {
  client_->Logout();
  // Drops what the login in SetUp left in the log, so that the final count of 0 speaks for the
  // calls below alone.
  Cloud().ClearRequests();
  std::vector<FileTransferInfo> transfers;
  std::vector<DeviceInfo> devices;
  S3HeadersInfo headers;
  FileTransferInfo transfer;
  TransferStatus returned = TransferStatus::kPending;
  EXPECT_EQ(client_->SendHeartbeat("LURNA_WIN", "2.0.0"), -1);
  EXPECT_EQ(client_->ListTransfers(transfers), -1);
  EXPECT_EQ(client_->GetS3Headers(1, headers), -1);
  EXPECT_EQ(client_->UpdateTransferStatus(1, TransferStatus::kPending, returned, 0), -1);
  EXPECT_EQ(client_->StartEncoding(1, "x"), -1);
  EXPECT_EQ(client_->GetDevices(devices), -1);
  EXPECT_EQ(client_->AddTransfer(1, 1, transfer), -1);
  EXPECT_EQ(client_->GetTransferUrl(1, transfer), -1);
  EXPECT_EQ(client_->UpdateTransferStatusGet(1, 0, "Pending", transfer), -1);
  EXPECT_EQ(client_->StartEncodingGet(1, transfer), -1);
  EXPECT_EQ(returned, TransferStatus::kPending);
  EXPECT_EQ(Cloud().Requests().Size(), 0u);
}

// The token comes first and the other parameters follow in alphabetical order. machine_ip falls
// between machine_id and machine_name, which is why the expected body is split into a head and a
// tail around it. Several addresses are joined by a comma, sent as %2C, and with no address the
// parameter is left out.
TEST_F(CloudTransferTest, HeartbeatBodyInKeyOrder) {
  std::string name;
  // The name depends on the computer that runs the test, so it is asked for here and encoded in
  // the same way as in the request.
  ASSERT_TRUE(GetMachineName(name));
  const std::string profile_id = std::to_string(client_->GetActiveProfile().id);
  const std::string head = "token=" + token_ + "&client_type=LURNA_WIN&client_version=2.0.0&machine_id=" +
                           machine_id_;
  const std::string tail = "&machine_name=" + HttpClient::UrlEncode(name) + "&profile_id=" + profile_id;
  const struct {
    std::vector<std::string> addresses;
    std::string ip;
  } cases[] = {{{"10.0.0.2", "192.168.1.3"}, "&machine_ip=10.0.0.2%2C192.168.1.3"},
               {{"10.0.0.2"}, "&machine_ip=10.0.0.2"},
               {{}, ""}};
  for (const auto& c : cases) {
    // Replaces the computer's real addresses, which would differ from one run to another. The log
    // is cleared next because all three rounds post to the same path.
    client_->SetLocalAddressesForTest(c.addresses);
    Cloud().ClearRequests();
    ASSERT_EQ(client_->SendHeartbeat("LURNA_WIN", "2.0.0"), 0);
    EXPECT_EQ(OnlyBody("/api/device/heartbeat"), head + c.ip + tail);
  }

  // Three heartbeats were sent with one machine id, and the service must list one device for them,
  // not three.
  std::vector<DeviceInfo> devices;
  ASSERT_EQ(client_->GetDevices(devices), 0);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].machine_id, machine_id_);
  EXPECT_EQ(devices[0].client_type, "LURNA_WIN");
  EXPECT_EQ(OnlyQuery("/api/device/list"), "token=" + token_);
}

// The result -4 means that an answer arrived but its status was not success, as opposed to -1,
// where no request is made.
TEST_F(CloudTransferTest, HeartbeatRefusalIsReported) {
  Cloud().SetFault("status", "/api/device/heartbeat");
  EXPECT_EQ(client_->SendHeartbeat("LURNA_WIN", "2.0.0"), -4);
}

// The two uploads differ in their machine, and only the first may come back. bytes_total is
// expected to equal filesize although CreateTransfer sets filesize alone.
TEST_F(CloudTransferTest, ListTransfersKeepsThisMachinesUploads) {
  const int ours = CreateTransfer(machine_id_);
  CreateTransfer("ANOTHER-MACHINE");
  std::vector<FileTransferInfo> transfers;
  ASSERT_EQ(client_->ListTransfers(transfers), 0);
  EXPECT_EQ(OnlyQuery("/api/file-transfer/list"), "token=" + token_ + "&direction=1&machine_id=" + machine_id_);
  ASSERT_EQ(transfers.size(), 1u);
  EXPECT_EQ(transfers[0].id, ours);
  EXPECT_EQ(transfers[0].status, "Pending");
  EXPECT_EQ(transfers[0].client_path, "/media/films/Heat (1995).mkv");
  EXPECT_EQ(transfers[0].filesize, 5000000000);
  EXPECT_EQ(transfers[0].bytes_total, 5000000000);
}

// The list starts with three entries and ends with two, so the array replaces the old content. The
// bare 5 is skipped, and the digit string id of the last object is read as 2.
TEST_F(CloudTransferTest, ListTransfersReadsObjectsOnlyAndKeepsTheListOnOtherData) {
  std::vector<FileTransferInfo> transfers(3);
  AnswerNext("/api/file-transfer/list", R"({"status": "success", "data": [{"id": 1}, 5, {"id": "2"}]})");
  ASSERT_EQ(client_->ListTransfers(transfers), 0);
  ASSERT_EQ(transfers.size(), 2u);
  EXPECT_EQ(transfers[1].id, 2);

  // An object where the array should be still counts as success and leaves the two entries in
  // place. GetDevices answers the same situation with -3.
  AnswerNext("/api/file-transfer/list", R"({"status": "success", "data": {"id": 1}})");
  EXPECT_EQ(client_->ListTransfers(transfers), 0);
  EXPECT_EQ(transfers.size(), 2u);

  Cloud().SetFault("status", "/api/file-transfer/list");
  EXPECT_EQ(client_->ListTransfers(transfers), -4);
  EXPECT_EQ(transfers.size(), 2u);
}

TEST_F(CloudTransferTest, S3HeadersOfAPendingUpload) {
  const int id = CreateTransfer(machine_id_);
  S3HeadersInfo headers;
  ASSERT_EQ(client_->GetS3Headers(id, headers), 0);
  // The headers parameter is the text of an empty JSON object, "{ }", with its braces and space
  // percent-encoded.
  EXPECT_EQ(OnlyQuery("/api/file-transfer/get-s3-headers"),
            "token=" + token_ + "&fileTransferId=" + std::to_string(id) + "&headers=%7B%20%7D");
  EXPECT_EQ(headers.bucket, "lurna-uploads");
  // The key ends with the file name alone: the directories of client_path are dropped, while the
  // spaces and brackets stay as they are.
  EXPECT_EQ(headers.key, "uploads/1/" + std::to_string(id) + "/Heat (1995).mkv");
  EXPECT_EQ(headers.acl, "public-read");
  EXPECT_EQ(headers.aws_id, "S3RVER");
  EXPECT_EQ(headers.signature.size(), 28u) << headers.signature;
  EXPECT_NE(headers.canonical.find("x-amz-acl:public-read"), std::string::npos) << headers.canonical;
  EXPECT_EQ(headers.headers.front(), '{');
}

// The key id is what stands between "AWS " and the next colon, and the rest is the signature. Only
// the first colon splits, so "AWS KEY1:abc:def" gives "KEY1" and "abc:def", and the marker may
// stand after other text. Without the marker or the colon both parts are empty, yet the call still
// returns 0.
TEST_F(CloudTransferTest, S3HeadersSignatureSplit) {
  const struct {
    const char* signature;
    const char* aws_id;
    const char* rest;
  } cases[] = {{"AWS KEY1:abc:def", "KEY1", "abc:def"},
               {"AWS KEY1", "", ""},
               {"KEY1:abc", "", ""},
               {"x AWS K:s", "K", "s"},
               {"", "", ""}};
  for (const auto& c : cases) {
    JsonObject body;
    body.SetString("status", "success");
    body.SetString("bucket", "b");
    body.SetString("headers", "{}");
    body.SetString("signature", c.signature);
    AnswerNext("/api/file-transfer/get-s3-headers", body.ToJsonString());
    S3HeadersInfo headers;
    EXPECT_EQ(client_->GetS3Headers(7, headers), 0) << c.signature;
    EXPECT_EQ(headers.aws_id, c.aws_id) << c.signature;
    EXPECT_EQ(headers.signature, c.rest) << c.signature;
  }
}

TEST_F(CloudTransferTest, S3HeadersNeedBucketAndHeaders) {
  test::CapturedLog log;
  S3HeadersInfo headers;
  // A refused request (here: not this account's transfer) has no bucket.
  EXPECT_EQ(client_->GetS3Headers(424242, headers), -5);
  EXPECT_TRUE(log.Contains("WARN: missing 'bucket' field in get-s3-headers api!"));
  AnswerNext("/api/file-transfer/get-s3-headers", R"({"status": "success", "bucket": "b", "filename": "f"})");
  EXPECT_EQ(client_->GetS3Headers(7, headers), -5);
  // With both fields present the status decides and gives -4. The first call above was refused as
  // well but returned -5, so the missing field is looked for before the status.
  AnswerNext("/api/file-transfer/get-s3-headers", R"({"status": "error_x", "bucket": "b", "headers": "{}"})");
  EXPECT_EQ(client_->GetS3Headers(7, headers), -4);
}

// The byte count needs 64 bits and goes out with Uploading. The 99 passed along with kCancelled
// must not appear in the second body.
TEST_F(CloudTransferTest, UpdateStatusSendsBytesOnlyWhileUploading) {
  const int id = CreateTransfer(machine_id_);
  const std::string sid = std::to_string(id);
  TransferStatus returned = TransferStatus::kUnknown;
  ASSERT_EQ(client_->UpdateTransferStatus(id, TransferStatus::kUploading, returned, 1234567890123), 0);
  EXPECT_EQ(returned, TransferStatus::kUploading);
  EXPECT_EQ(OnlyBody("/api/file-transfer/update-status"),
            "token=" + token_ + "&bytes_loaded=1234567890123&id=" + sid + "&status=Uploading");

  Cloud().ClearRequests();
  ASSERT_EQ(client_->UpdateTransferStatus(id, TransferStatus::kCancelled, returned, 99), 0);
  EXPECT_EQ(returned, TransferStatus::kCancelled);
  EXPECT_EQ(OnlyBody("/api/file-transfer/update-status"), "token=" + token_ + "&id=" + sid + "&status=Cancelled");
}

// The transfer is already Rejected, and asking for Uploading does not change that. The call
// succeeds with 0, so a caller learns the real state from returned and not from the result code.
TEST_F(CloudTransferTest, UpdateStatusReportsTheServicesState) {
  const int id = CreateTransfer(machine_id_, "Rejected");
  TransferStatus returned = TransferStatus::kUnknown;
  ASSERT_EQ(client_->UpdateTransferStatus(id, TransferStatus::kUploading, returned, 10), 0);
  EXPECT_EQ(returned, TransferStatus::kRejected);
}

// The id of the answer is checked before its status: the first two rows have a readable status and
// still fail on the id. The fourth row accepts the digit string "7" and then fails on the name.
// The last shows that a lower-case status is enough.
TEST_F(CloudTransferTest, UpdateStatusAnswersThatAreRefused) {
  const struct {
    const char* data;
    int rc;
    const char* logged;
  } cases[] = {
      {R"({"id": 8, "status": "Complete"})", -3, "ERROR: invalid id returned from transfer/update-status api! id: 8"},
      {R"({"status": "Complete"})", -3, "ERROR: invalid id returned from transfer/update-status api! id: 4"},
      {R"({"id": 7})", -3, "ERROR: missing 'status' in response of transfer/update-status api!"},
      {R"({"id": "7", "status": "paused"})", -3, "ERROR: unknown transfer status 'paused'"},
      {R"({"id": 7, "status": "complete"})", 0, ""},
  };
  for (const auto& c : cases) {
    AnswerNext("/api/file-transfer/update-status", std::string(R"({"status": "success", "data": )") + c.data + "}");
    // A new capture for each row, so that a line logged by an earlier row cannot satisfy the
    // check.
    test::CapturedLog log;
    TransferStatus returned = TransferStatus::kPending;
    EXPECT_EQ(client_->UpdateTransferStatus(7, TransferStatus::kComplete, returned, 0), c.rc) << c.data;
    if (*c.logged != '\0') {
      EXPECT_TRUE(log.Contains(c.logged)) << c.data << log.All();
    }
    if (c.rc == 0) {
      EXPECT_EQ(returned, TransferStatus::kComplete);
    }
  }
  // A refused answer can still change the output: an unknown name turns kPending into kUnknown
  // while the call returns -3. After a failure, the earlier value cannot be relied on.
  TransferStatus returned = TransferStatus::kPending;
  AnswerNext("/api/file-transfer/update-status", R"({"status": "success", "data": {"id": 7, "status": "x"}})");
  ASSERT_EQ(client_->UpdateTransferStatus(7, TransferStatus::kComplete, returned, 0), -3);
  EXPECT_EQ(returned, TransferStatus::kUnknown);
}

// An empty provider and "default" both leave the parameter out. Each row uses a new transfer,
// because starting the encoding changes the state of the one it is called for.
TEST_F(CloudTransferTest, StartEncodingSendsAProviderOtherThanDefault) {
  const struct {
    const char* provider;
    const char* tail;
  } cases[] = {{"", ""}, {"default", ""}, {"zencoder", "&provider=zencoder"}};
  for (const auto& c : cases) {
    const int id = CreateTransfer(machine_id_);
    Cloud().ClearRequests();
    ASSERT_EQ(client_->StartEncoding(id, c.provider), 0) << c.provider;
    EXPECT_EQ(OnlyBody("/api/file-transfer/start-encoding"),
              "token=" + token_ + "&fileTransferId=" + std::to_string(id) + c.tail);
  }
  Cloud().SetFault("status", "/api/file-transfer/start-encoding");
  EXPECT_EQ(client_->StartEncoding(1, ""), -4);
}

TEST_F(CloudTransferTest, DeviceListMustBeAList) {
  AnswerNext("/api/device/list", R"({"status": "success", "data": {"id": 1}})");
  std::vector<DeviceInfo> devices(2);
  EXPECT_EQ(client_->GetDevices(devices), -3);
  EXPECT_EQ(devices.size(), 2u);
  // Of the four entries one remains: an object as id and a missing id are both refused by
  // DeviceInfo, and 4 is not an object. The two devices from before are replaced.
  AnswerNext("/api/device/list", R"({"status": "success", "data": [{"id": 1}, {"id": {}}, {"machine_id": "m"}, 4]})");
  ASSERT_EQ(client_->GetDevices(devices), 0);
  EXPECT_EQ(devices.size(), 1u);
}

// Takes one transfer through its states in order, with calls that send their parameters in the
// query and fill a whole FileTransferInfo.
TEST_F(CloudTransferTest, GetCallsThatReturnOneTransfer) {
  const int id = CreateTransfer(machine_id_);
  const std::string sid = std::to_string(id);
  FileTransferInfo transfer;
  ASSERT_EQ(client_->GetTransferUrl(id, transfer), 0);
  EXPECT_EQ(transfer.id, id);
  EXPECT_EQ(OnlyQuery("/api/file-transfer/get-transfer-url"), "token=" + token_ + "&fileTransferId=" + sid);

  // The status is passed as text and goes out as written, in lower case. The service answers with
  // its own spelling, "Uploading".
  ASSERT_EQ(client_->UpdateTransferStatusGet(id, 77, "uploading", transfer), 0);
  EXPECT_EQ(transfer.status, "Uploading");
  EXPECT_EQ(transfer.bytes_loaded, 77);
  EXPECT_EQ(OnlyQuery("/api/file-transfer/update-status"),
            "token=" + token_ + "&bytes_loaded=77&id=" + sid + "&status=uploading");

  ASSERT_EQ(client_->StartEncodingGet(id, transfer), 0);
  EXPECT_EQ(transfer.status, "Encoding");

  // The failures are told apart by code: -5 for data that is not an object, -2 for an HTTP error,
  // -3 for a body that is not JSON and -4 for a refusal. Each fault is used up by one request, so
  // the last call gets a regular refusal for an id the service does not have.
  AnswerNext("/api/file-transfer/get-transfer-url", R"({"status": "success", "data": [1]})");
  EXPECT_EQ(client_->GetTransferUrl(id, transfer), -5);
  Cloud().SetFault("http500", "/api/file-transfer/get-transfer-url");
  EXPECT_EQ(client_->GetTransferUrl(id, transfer), -2);
  Cloud().SetFault("non_json", "/api/file-transfer/get-transfer-url");
  EXPECT_EQ(client_->GetTransferUrl(id, transfer), -3);
  EXPECT_EQ(client_->GetTransferUrl(424242, transfer), -4);
}

}  // namespace
}  // namespace LURNA
