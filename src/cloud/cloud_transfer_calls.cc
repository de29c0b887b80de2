// CloudManager: the file-transfer, device and heartbeat calls.

#include <algorithm>
#include <cctype>
#include <map>

#include "cloud/cloud_manager.h"
#include "cloud/record_list.h"
#include "foundation/log_escape.h"
#include "foundation/logger.h"
#include "foundation/secret_mask.h"

namespace LURNA {
namespace {

// Reports transfers, devices and this machine's presence to the cloud. Statuses leave as the names
// in kStatusNames and come back through StatusesByName, so a new status has to be added to both
// tables. UpdateTransferStatus and StartEncoding post their changes, while the variants ending in
// Get reach the same endpoints by GET through GetTransferRecord, which reads the answer into a
// FileTransferInfo. The token is fetched before each request, and without one nothing is sent.
constexpr const char* kStatusNames[] = {"Unknown",   "Pending",  "Uploading", "Encoding",   "Complete",
                                        "Cancelled", "Rejected", "Ftpdown",   "Encode_Err", "Remove_File"};

// The table is built on the first call and shared afterwards; C++ makes that first build
// thread-safe. Keys must be lower case, because names are lowered before the lookup. "unknown" has
// no entry, since a failed lookup already gives kUnknown.
const std::map<std::string, TransferStatus>& StatusesByName() {
  static const std::map<std::string, TransferStatus> table = {
      {"pending", TransferStatus::kPending},       {"uploading", TransferStatus::kUploading},
      {"encoding", TransferStatus::kEncoding},     {"complete", TransferStatus::kComplete},
      {"cancelled", TransferStatus::kCancelled},   {"rejected", TransferStatus::kRejected},
      {"ftpdown", TransferStatus::kFtpdown},       {"encode_err", TransferStatus::kEncodeErr},
      {"remove_file", TransferStatus::kRemoveFile}};
  return table;
}

std::string ToLower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The separator goes in only once some text exists, so "a" and "b" give "a,b" without a leading or
// trailing comma, and no pieces give the empty text.
std::string Join(const std::vector<std::string>& pieces, const std::string& separator) {
  std::string joined;
  for (const std::string& piece : pieces) {
    if (!joined.empty()) joined += separator;
    joined += piece;
  }
  return joined;
}

}  // namespace

std::string CloudManager::GetTransferStatusName(TransferStatus status) {
  const int value = static_cast<int>(status);
  // The enum value is used as the index, so the order of kStatusNames must follow the numbers of
  // TransferStatus. A value outside the ten names gives the empty text instead of reading past the
  // array.
  if (value < 0 || value >= static_cast<int>(std::size(kStatusNames))) return {};
  return kStatusNames[value];
}

// Case does not matter: "Encode_Err", as sent by this client, becomes "encode_err" and is found. A
// name without an entry gives kUnknown, which callers must treat as unreadable.
TransferStatus CloudManager::GetTransferStatusFromName(const std::string& name) {
  const auto& table = StatusesByName();
  auto found = table.find(ToLower(name));
  return found == table.end() ? TransferStatus::kUnknown : found->second;
}

int CloudManager::SendHeartbeat(const std::string& clientType, const std::string& clientVersion) {
  const std::string token = GetToken();
  if (token.empty()) return kCloudNotLoggedIn;
  JsonObject params;
  {
    // The three values are read under one lock so that they belong together. The lock ends before
    // the addresses are gathered and the request is sent, so other users of mutex_ do not wait for
    // the network.
    std::lock_guard lock(mutex_);
    params.SetInt("profile_id", active_profile_.id);
    params.SetString("machine_id", machine_id_);
    params.SetString("machine_name", machine_name_);
  }
  params.SetString("client_type", clientType);
  params.SetString("client_version", clientVersion);
  const std::vector<std::string> addresses = LocalAddresses();
  // The field is left out when no address is found; several addresses are joined with commas into
  // one text.
  if (!addresses.empty()) params.SetString("machine_ip", Join(addresses, ","));
  Json data;
  return HttpPostAndParse(GetApiUrl(kApiHeartbeat), BuildPostBody(token, params), data, "data");
}

int CloudManager::ListTransfers(std::vector<FileTransferInfo>& out) {
  const std::string token = GetToken();
  if (token.empty()) return kCloudNotLoggedIn;
  JsonObject params;
  params.SetString("machine_id", MachineId());
  params.SetInt("direction", 1);
  Json data;
  const int rc = HttpGetAndParse(BuildApiQueryUrl(kApiListTransfers, token, params), data, "data");
  if (rc != kCloudOk) return rc;
  // Data that is not an array counts as success and leaves out as it was, so a caller that reuses
  // its vector may still hold the earlier list. GetDevices answers kCloudInvalidData in that case.
  if (!data.IsArray()) return kCloudOk;
  const JsonArray list(data);
  std::vector<FileTransferInfo> transfers;
  for (unsigned i = 0; i < list.Size(); ++i) {
    JsonObject element;
    // Elements that are not objects are skipped, so the result can be shorter than the answer's
    // list.
    if (list.GetObject(i, element)) transfers.emplace_back(element);
  }
  out = std::move(transfers);
  return kCloudOk;
}

// Fills out field by field as it reads, so an answer with a bucket but no headers returns
// kCloudMissingData with bucket, and perhaps canonical, already set.
int CloudManager::GetS3Headers(int fileTransferId, S3HeadersInfo& out) {
  const std::string token = GetToken();
  if (token.empty()) return kCloudNotLoggedIn;
  JsonObject params;
  params.SetInt("fileTransferId", fileTransferId);
  params.SetString("headers", JsonObject().ToJsonString());
  JsonObject answer;
  // A refused or failed request leaves the answer without bucket, which
  // the reading below reports.
  const int rc = HttpGetAndParse(BuildApiQueryUrl(kApiGetS3Headers, token, params), answer, "");

  if (!answer.GetString("bucket", out.bucket)) {
    LU_LOG(WARN, "WARN: missing 'bucket' field in get-s3-headers api!");
    return kCloudMissingData;
  }
  answer.GetString("canonical", out.canonical);
  if (!answer.GetString("headers", out.headers)) return kCloudMissingData;
  answer.GetString("filename", out.key);
  std::string signature;
  answer.GetString("signature", signature);
  // Splits a text of the form "AWS id:signature". For "AWS KEY1:abc" the prefix is at 0 and the
  // colon at 8, so the id has 8 - 0 - 4 = 4 characters, "KEY1", and the rest is "abc". The colon
  // is sought only after the prefix, so one in front of it cannot mislead the split. Without a
  // match both fields stay unchanged and no error is reported.
  const size_t aws = signature.find("AWS ");
  const size_t colon = aws == std::string::npos ? std::string::npos : signature.find(':', aws + 4);
  if (colon != std::string::npos) {
    out.aws_id = signature.substr(aws + 4, colon - aws - 4);
    out.signature = signature.substr(colon + 1);
  }
  return rc;
}

int CloudManager::UpdateTransferStatus(int fileTransferId, TransferStatus status, TransferStatus& returned,
                                       int64_t bytesLoaded) {
  const std::string token = GetToken();
  if (token.empty()) return kCloudNotLoggedIn;
  JsonObject params;
  params.SetInt("id", fileTransferId);
  params.SetString("status", GetTransferStatusName(status));
  // Progress is sent only while uploading; for other statuses the bytesLoaded argument is ignored.
  if (status == TransferStatus::kUploading) params.SetInt64("bytes_loaded", bytesLoaded);
  JsonObject data;
  const int rc = HttpPostAndParse(GetApiUrl(kApiUpdateTransferStatus), BuildPostBody(token, params), data, "data");
  if (rc != kCloudOk) return rc;

  int answered_id = static_cast<int>(status);
  // The answer must repeat the id that was sent, so that the status of another transfer is never
  // taken for this one.
  if (!data.GetInt("id", answered_id) || answered_id != fileTransferId) {
    LU_LOG(ERROR, "ERROR: invalid id returned from transfer/update-status api! id: %d", answered_id);
    return kCloudInvalidData;
  }
  if (data.GetType("status") != JsonType::kString) {
    LU_LOG(ERROR, "ERROR: missing 'status' in response of transfer/update-status api!");
    return kCloudInvalidData;
  }
  const std::string name = data["status"].AsString();
  // Assigned before the check, so an unknown name leaves kUnknown in returned along with
  // kCloudInvalidData. On success it holds the cloud's status, which is not compared with the
  // requested one.
  returned = GetTransferStatusFromName(name);
  if (returned == TransferStatus::kUnknown) {
    LU_LOG(ERROR, "ERROR: unknown transfer status '%s'", LogEscape(name).c_str());
    return kCloudInvalidData;
  }
  return kCloudOk;
}

int CloudManager::StartEncoding(int fileTransferId, const std::string& provider) {
  const std::string token = GetToken();
  if (token.empty()) return kCloudNotLoggedIn;
  JsonObject params;
  params.SetInt("fileTransferId", fileTransferId);
  // An empty provider and "default" mean the same: the field is omitted and the choice is left to
  // the cloud.
  if (!provider.empty() && provider != "default") params.SetString("provider", provider);
  Json data;
  return HttpPostAndParse(GetApiUrl(kApiStartEncoding), BuildPostBody(token, params), data, "data");
}

int CloudManager::GetDevices(std::vector<DeviceInfo>& out) {
  const std::string token = GetToken();
  if (token.empty()) return kCloudNotLoggedIn;
  Json data;
  const int rc = HttpGetAndParse(GetApiUrlWithToken(kApiDeviceList, token), data, "data");
  if (rc != kCloudOk) return rc;
  if (!data.IsArray()) return kCloudInvalidData;
  out = ReadValidRecords<DeviceInfo>(JsonArray(data));
  return kCloudOk;
}

// Shared by the GET calls below, which differ only in endpoint and parameters. out is replaced as
// a whole, and only when the answer holds a "data" object.
int CloudManager::GetTransferRecord(int apiId, const JsonObject& params, FileTransferInfo& out) {
  const std::string token = GetToken();
  if (token.empty()) return kCloudNotLoggedIn;
  const std::string url = BuildApiQueryUrl(apiId, token, params);
  if (apiId == kApiAddTransfer) {
    LU_LOG(DEBUG, "[CloudManager] AddTransfer url: %s", LogEscape(MaskSecrets(url)).c_str());
  }
  JsonObject answer;
  const int rc = HttpGetEnvelope(url, answer);
  if (rc != kCloudOk) return rc;
  JsonObject data;
  if (!answer.GetObject("data", data)) return kCloudMissingData;
  out = FileTransferInfo(data);
  return kCloudOk;
}

int CloudManager::AddTransfer(int direction, int mediaFileId, FileTransferInfo& out) {
  JsonObject params;
  params.SetInt("direction", direction);
  params.SetInt("media_file_id", mediaFileId);
  return GetTransferRecord(kApiAddTransfer, params, out);
}

int CloudManager::GetTransferUrl(int fileTransferId, FileTransferInfo& out) {
  JsonObject params;
  params.SetInt("fileTransferId", fileTransferId);
  return GetTransferRecord(kApiGetTransferUrl, params, out);
}

// Looser than UpdateTransferStatus: the status text is sent as given, the byte count goes along
// with every status, and the returned id is not compared.
int CloudManager::UpdateTransferStatusGet(int fileTransferId, int64_t bytesLoaded, const std::string& status,
                                          FileTransferInfo& out) {
  JsonObject params;
  params.SetInt("id", fileTransferId);
  params.SetInt64("bytes_loaded", bytesLoaded);
  params.SetString("status", status);
  return GetTransferRecord(kApiUpdateTransferStatus, params, out);
}

int CloudManager::StartEncodingGet(int fileTransferId, FileTransferInfo& out) {
  JsonObject params;
  params.SetInt("fileTransferId", fileTransferId);
  return GetTransferRecord(kApiStartEncoding, params, out);
}

}  // namespace LURNA
