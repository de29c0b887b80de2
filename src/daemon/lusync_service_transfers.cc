// The upload and file-transfer commands: the upload manager's view, and the
// cloud file-transfer URLs that a local client calls itself.
#include <utility>

#include "LuNetwork/http_client.h"
#include "cloud/cloud_manager.h"
#include "daemon/lusync_service.h"
#include "transfer/upload_manager.h"

namespace LURNA {
namespace {

// A cloud API URL with query parameters, each value percent-encoded so that
// no client-given text can add parameters or change the path; the token
// goes last.
class CloudQueryUrl {
 public:
  // The path is appended as it stands, without encoding, so callers pass fixed text here and leave
  // client input to Add.
  explicit CloudQueryUrl(const std::string& path) : url_(CloudManager::GetInstance().GetApiBaseUrl() + path) {}

  void Add(const std::string& name, const std::string& value) {
    // The first parameter opens the query and later ones extend it: direction 1 and media_file_id
    // 7 give "/file-transfer/add?direction=1&media_file_id=7", and Answer then appends
    // "&token=...".
    url_ += first_ ? '?' : '&';
    first_ = false;
    // Only the value is encoded; the name goes in raw and must be a literal from this code.
    url_ += name + "=" + HttpClient::UrlEncode(value);
  }
  void Add(const std::string& name, int value) { Add(name, std::to_string(value)); }

  // The answer's data: {"cloud_url": the URL with the token}.
  void Answer(ServiceResponse& response) {
    // This changes url_ itself, so Answer is the last call on a builder: a second one would append
    // the token again, and a later Add would land behind it.
    Add("token", CloudManager::GetInstance().GetToken());
    JsonObject data;
    data.SetString("cloud_url", url_);
    response.SetStatus("success");
    response.SetData(data);
  }

 private:
  std::string url_;
  // True until the first Add; it alone decides between '?' and '&'.
  bool first_ = true;
};

}  // namespace

int LuSyncService::GetUploadingFiles(const ServiceRequest&, ServiceResponse& response) {
  if (!RequireLogin(response)) return 0;
  JsonObject status;
  UploadManager::Instance().GetStatus(status);
  response.SetStatus("success");
  response.SetData(status);
  return 0;
}

int LuSyncService::RemoveUpload(const ServiceRequest& request, ServiceResponse& response) {
  if (!RequireLogin(response)) return 0;
  int id = 0;
  // Zero and negative ids get an error text here, whereas the URL commands below refuse only 0 and
  // do so through kParameterMissing.
  if (!request.params.GetInt("id", id) || id <= 0) {
    response.SetError("invalid 'id'!");
    return 0;
  }
  // Nothing is read back from this call, so "success" tells the client that the id was well
  // formed, not that an upload with it existed.
  UploadManager::Instance().RemoveTask(id);
  response.SetStatus("success");
  return 0;
}

int LuSyncService::AddTransfer(const ServiceRequest& request, ServiceResponse& response) {
  if (!RequireLogin(response)) return 0;
  int direction = -1;
  int media_file_id = 0;
  // The value -1 marks an absent direction, so a client sending -1 is refused as if it had sent
  // none; 0 passes and is put in the URL.
  if (!request.params.GetInt("direction", direction) || direction == -1) return kParameterMissing;
  if (!request.params.GetInt("media_file_id", media_file_id) || media_file_id == 0) return kParameterMissing;
  CloudQueryUrl url("/file-transfer/add");
  url.Add("direction", direction);
  url.Add("media_file_id", media_file_id);
  url.Answer(response);
  return 0;
}

// Each filter is optional: a failed read leaves its empty or zero default, and the checks below
// then keep that parameter out of the URL. With no filters the query holds just the token. A
// direction of 0 counts as no filter here, although AddTransfer accepts it.
int LuSyncService::ListTransfers(const ServiceRequest& request, ServiceResponse& response) {
  if (!RequireLogin(response)) return 0;
  std::string machine_id;
  std::string status;
  int direction = 0;
  request.params.GetString("machine_id", machine_id);
  request.params.GetString("status", status);
  request.params.GetInt("direction", direction);
  CloudQueryUrl url("/file-transfer/list");
  if (!machine_id.empty()) url.Add("machine_id", machine_id);
  if (!status.empty()) url.Add("status", status);
  if (direction != 0) url.Add("direction", direction);
  url.Answer(response);
  return 0;
}

int LuSyncService::GetTransferUrl(const ServiceRequest& request, ServiceResponse& response) {
  if (!RequireLogin(response)) return 0;
  int id = 0;
  if (!request.params.GetInt("fileTransferId", id) || id == 0) return kParameterMissing;
  CloudQueryUrl url("/file-transfer/get-transfer-url");
  url.Add("fileTransferId", id);
  url.Answer(response);
  return 0;
}

int LuSyncService::GetS3Headers(const ServiceRequest& request, ServiceResponse& response) {
  if (!RequireLogin(response)) return 0;
  int id = 0;
  if (!request.params.GetInt("fileTransferId", id) || id == 0) return kParameterMissing;
  CloudQueryUrl url("/file-transfer/get-s3-headers");
  url.Add("fileTransferId", id);
  JsonObject headers;
  // The whole object travels as one parameter holding its JSON text; percent-encoding keeps the
  // quotes, braces and line breaks of that text from breaking the URL. Without a "headers" object
  // the parameter is left out.
  if (request.params.GetObject("headers", headers)) url.Add("headers", headers.ToPrettyString());
  url.Answer(response);
  return 0;
}

int LuSyncService::UpdateTransferStatus(const ServiceRequest& request, ServiceResponse& response) {
  if (!RequireLogin(response)) return 0;
  int id = 0;
  if (!request.params.GetInt("id", id) || id == 0) return kParameterMissing;
  int bytes_loaded = 0;
  std::string status;
  request.params.GetInt("byte_loaded", bytes_loaded);
  request.params.GetString("status", status);
  CloudQueryUrl url("/file-transfer/update-status");
  url.Add("id", id);
  // A count of 0 is treated like an absent one, so the URL carries byte_loaded only for other
  // values.
  if (bytes_loaded != 0) url.Add("byte_loaded", bytes_loaded);
  if (!status.empty()) url.Add("status", status);
  url.Answer(response);
  return 0;
}

// Uses the same cloud path as ListTransfers with other filters. Both are optional, so a missing id
// is no error here, unlike in the commands that act on one transfer.
int LuSyncService::ListTransfersOfFile(const ServiceRequest& request, ServiceResponse& response) {
  if (!RequireLogin(response)) return 0;
  int id = 0;
  std::string provider;
  request.params.GetInt("fileTransferId", id);
  request.params.GetString("provider", provider);
  CloudQueryUrl url("/file-transfer/list");
  if (id != 0) url.Add("fileTransferId", id);
  if (!provider.empty()) url.Add("provider", provider);
  url.Answer(response);
  return 0;
}

}  // namespace LURNA
