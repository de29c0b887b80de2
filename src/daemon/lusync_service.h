#pragma once

#include "daemon/service_delegate.h"

namespace LURNA {

// The daemon's one local service, registered as "LuSync" (addressed as
// "lusync"): the commands that control the daemon, the login and the
// account. Handlers run on the web server's worker threads, several at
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
};

}  // namespace LURNA
