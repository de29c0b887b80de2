#pragma once

#include "daemon/service_delegate.h"

namespace LURNA {

// The daemon's one local service, registered as "LuSync" (addressed as
// "lusync"): the commands that control the daemon, the login, the account,
// the watch folders, the library, the uploads, the cloud file-transfer URLs
// and the settings local clients may see. Handlers run on the web server's worker threads, several at
// once; they hold no state of their own and rely on the managers' locks.
class LuSyncService : public ServiceDelegate {
 public:
  LuSyncService() = default;
  ~LuSyncService() override;

  void RegisterCommands() override;

  // True when the cloud client is logged in; otherwise the answer becomes
  // the error "Not login!".
  static bool RequireLogin(ServiceResponse& response);

  int Shutdown(const ServiceRequest& request, ServiceResponse& response);
  int GetStatus(const ServiceRequest& request, ServiceResponse& response);
  int Login(const ServiceRequest& request, ServiceResponse& response);
  int Logout(const ServiceRequest& request, ServiceResponse& response);
  int Deauthorise(const ServiceRequest& request, ServiceResponse& response);
  int GetAccountInfo(const ServiceRequest& request, ServiceResponse& response);
  int CreateAccount(const ServiceRequest& request, ServiceResponse& response);
  int CreateProfile(const ServiceRequest& request, ServiceResponse& response);
  int CheckForUpdates(const ServiceRequest& request, ServiceResponse& response);

  // Watch folders (the importer's).
  int AddWatchFolder(const ServiceRequest& request, ServiceResponse& response);
  int ScanWatchFolder(const ServiceRequest& request, ServiceResponse& response);
  int GetWatchFolderList(const ServiceRequest& request, ServiceResponse& response);
  int RemoveWatchFolder(const ServiceRequest& request, ServiceResponse& response);
  int GetWatchFolderStatus(const ServiceRequest& request, ServiceResponse& response);

  // The library: what was described to the cloud, and single files.
  int GetRecentSyncedFiles(const ServiceRequest& request, ServiceResponse& response);
  int GetRecentSynced(const ServiceRequest& request, ServiceResponse& response);
  int AddMediaFile(const ServiceRequest& request, ServiceResponse& response);

  // Settings (ReadableSettings and WritableSettings).
  int GetSettings(const ServiceRequest& request, ServiceResponse& response);
  int SetSettings(const ServiceRequest& request, ServiceResponse& response);

  // Uploads and file-transfer URLs. The URL commands answer
  // {"cloud_url": ...} for the client to call; the daemon calls none.
  int GetUploadingFiles(const ServiceRequest& request, ServiceResponse& response);
  int RemoveUpload(const ServiceRequest& request, ServiceResponse& response);
  int AddTransfer(const ServiceRequest& request, ServiceResponse& response);
  int ListTransfers(const ServiceRequest& request, ServiceResponse& response);
  // Not registered: no request reaches them.
  int GetTransferUrl(const ServiceRequest& request, ServiceResponse& response);
  int GetS3Headers(const ServiceRequest& request, ServiceResponse& response);
  int UpdateTransferStatus(const ServiceRequest& request, ServiceResponse& response);
  int ListTransfersOfFile(const ServiceRequest& request, ServiceResponse& response);
};

}  // namespace LURNA
