/*
 * Answers the daemon's local commands by passing them to the cloud client and the application
 * object. RegisterCommands ties each command name to a method, which reads its parameters, acts
 * and fills the response. Failures travel as error text in the response, and the handlers here
 * return 0 either way. Login and account creation run the app's login callback on the calling
 * thread, so their answer waits for the library to be opened. Account data goes through one helper
 * that strips tokens before it is returned.
 */
#include "daemon/lusync_service.h"

#include <cctype>

#include "cloud/cloud_manager.h"
#include "daemon/lusync_app.h"
#include "daemon/version.h"
#include "foundation/logger.h"
#include "foundation/time_utils.h"

namespace LURNA {
namespace {

constexpr char kSuccess[] = "success";

std::string Lower(std::string text) {
  // The cast to unsigned char matters: tolower is undefined for negative values, which bytes above
  // 127 are where char is signed.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A string parameter: false when it is absent (or not a string).
bool Param(const ServiceRequest& request, const char* name, std::string& value) {
  // Cleared first, so that an absent parameter leaves an empty string and not the caller's earlier
  // content.
  value.clear();
  return request.params.GetString(name, value);
}

// The account as local callers see it: without the session token and
// without third-party access tokens, which a local page has no use for.
JsonObject AccountForLocalCallers(const AccountInfo& account) {
  JsonObject json = account.ToJson();
  json.Remove("token");
  JsonArray profiles;
  // The profiles are built afresh and then set over the list under the same key.
  for (const ProfileInfo& profile : account.profiles) {
    JsonObject entry = profile.ToJson();
    JsonObject external;
    JsonObject facebook;
    // The token sits two levels down, so each changed object is set back into the one around it;
    // without both steps the removal would not reach the entry. A profile lacking either object is
    // added as it is.
    if (entry.GetObject("external", external) && external.GetObject("facebook", facebook)) {
      facebook.Remove("accessToken");
      external.Set("facebook", facebook);
      entry.Set("external", external);
    }
    profiles.Add(entry);
  }
  json.Set("profiles", profiles);
  return json;
}

// The web site's address, with the login hand-off while logged in.
std::string WebUrlWithLogin(const std::string& tail_logged_in, const std::string& tail_logged_out) {
  CloudManager& cloud = CloudManager::GetInstance();
  std::string url = cloud.GetWebBaseUrl();
  if (!cloud.IsLoggedIn()) return url + tail_logged_out;
  // The tail follows the query. For profile 7 and the tail "/#/install" the address ends in
  // "login_profile_id=7/#/install"; logged out, the tail follows the base address directly.
  return url + "?login_token=" + cloud.GetToken() +
         "&login_profile_id=" + std::to_string(cloud.GetActiveProfile().id) + tail_logged_in;
}

}  // namespace

LuSyncService::~LuSyncService() = default;

// The names are what callers send, so changing one breaks them. The callbacks are bound to this
// object, which therefore has to outlive the service that calls them; LuSyncApp::Shutdown destroys
// the two in that order.
void LuSyncService::RegisterCommands() {
  // In the order of the command table.
  RegisterCommand("Shutdown", MakeCommandCallback(this, &LuSyncService::Shutdown));
  RegisterCommand("GetStatus", MakeCommandCallback(this, &LuSyncService::GetStatus));
  RegisterCommand("AddWatchFolder", MakeCommandCallback(this, &LuSyncService::AddWatchFolder));
  RegisterCommand("ScanWatchFolder", MakeCommandCallback(this, &LuSyncService::ScanWatchFolder));
  RegisterCommand("GetWatchFolderList", MakeCommandCallback(this, &LuSyncService::GetWatchFolderList));
  RegisterCommand("RemoveWatchFolder", MakeCommandCallback(this, &LuSyncService::RemoveWatchFolder));
  RegisterCommand("Login", MakeCommandCallback(this, &LuSyncService::Login));
  RegisterCommand("Logout", MakeCommandCallback(this, &LuSyncService::Logout));
  RegisterCommand("Deauthorise", MakeCommandCallback(this, &LuSyncService::Deauthorise));
  RegisterCommand("GetAccountInfo", MakeCommandCallback(this, &LuSyncService::GetAccountInfo));
  RegisterCommand("GetRecentSyncedFiles", MakeCommandCallback(this, &LuSyncService::GetRecentSyncedFiles));
  RegisterCommand("GetRecentSynced", MakeCommandCallback(this, &LuSyncService::GetRecentSynced));
  RegisterCommand("GetUploadingFiles", MakeCommandCallback(this, &LuSyncService::GetUploadingFiles));
  RegisterCommand("GetSettings", MakeCommandCallback(this, &LuSyncService::GetSettings));
  RegisterCommand("SetSettings", MakeCommandCallback(this, &LuSyncService::SetSettings));
  RegisterCommand("CreateAccount", MakeCommandCallback(this, &LuSyncService::CreateAccount));
  RegisterCommand("CreateProfile", MakeCommandCallback(this, &LuSyncService::CreateProfile));
  RegisterCommand("RemoveUpload", MakeCommandCallback(this, &LuSyncService::RemoveUpload));
  RegisterCommand("AddMediaFile", MakeCommandCallback(this, &LuSyncService::AddMediaFile));
  RegisterCommand("GetWatchFolderStatus", MakeCommandCallback(this, &LuSyncService::GetWatchFolderStatus));
  RegisterCommand("CheckForUpdates", MakeCommandCallback(this, &LuSyncService::CheckForUpdates));
  RegisterCommand("AddTransfer", MakeCommandCallback(this, &LuSyncService::AddTransfer));
  RegisterCommand("ListTransfers", MakeCommandCallback(this, &LuSyncService::ListTransfers));
}

// On false the error is already in the response, and the caller has only to return.
bool LuSyncService::RequireLogin(ServiceResponse& response) {
  if (CloudManager::GetInstance().IsLoggedIn()) return true;
  response.SetError("Not login!");
  return false;
}

int LuSyncService::Shutdown(const ServiceRequest&, ServiceResponse& response) {
  // Only asks for the stop. The main thread then leaves Run, and the teardown happens there,
  // because it stops the very service that is running this command.
  LuSyncApp::Instance().Stop();
  response.SetStatus(kSuccess);
  return 0;
}

int LuSyncService::GetStatus(const ServiceRequest&, ServiceResponse& response) {
  LuSyncApp& app = LuSyncApp::Instance();
  // A daemon on its way out is no longer running: a start that asks now
  // waits for it to end instead of giving up.
  if (app.IsStopping()) {
    response.SetError("LuSync is shutting down!");
    return 0;
  }
  JsonObject data;
  data.SetString("version", kLuSyncVersion);
  data.SetString("build", std::to_string(kLuSyncBuild));
  data.SetString("started", FormatUtcTime(app.GetStartTime()));
  // Commands are accepted from the end of Initialize on, a little before Run begins; until then
  // this is 0.
  data.SetInt64("running_time", app.GetRunningTime());
  JsonObject cloud;
  // The entry is left out when the cloud client has no status to give, and the command still
  // succeeds.
  if (CloudManager::GetInstance().GetStatus(cloud)) data.Set("Cloud", cloud);
  response.SetStatus(kSuccess);
  response.SetData(data);
  return 0;
}

int LuSyncService::Login(const ServiceRequest& request, ServiceResponse& response) {
  std::string email;
  std::string password;
  if (!Param(request, "email", email) || email.empty()) {
    response.SetError("missing 'email' in parameter!");
    return 0;
  }
  // Lowered before both the comparison and the login, so that a different spelling of the same
  // email does not count as another account.
  email = Lower(email);
  if (!Param(request, "password", password) || password.empty()) {
    response.SetError("missing 'password' in parameter!");
    return 0;
  }
  CloudManager& cloud = CloudManager::GetInstance();
  if (cloud.IsLoggedIn()) {
    // The same account keeps its session: no logout, so the importer and the library go on
    // undisturbed.
    if (Lower(cloud.GetAccountInfo().email) == email) {
      LU_LOG(WARN, "WARN: Already login with the same email!");
      response.SetStatus(kSuccess);
      return 0;
    }
    // The old session ends before the new login is tried. If that login fails, the caller is left
    // logged out and not back in the earlier account.
    cloud.Logout();
  }
  std::string error;
  if (cloud.Login(email, password, &error) != 0) {
    response.SetError(error);
  } else {
    response.SetStatus(kSuccess);
  }
  return 0;
}

int LuSyncService::Logout(const ServiceRequest&, ServiceResponse& response) {
  CloudManager::GetInstance().Logout();
  response.SetStatus(kSuccess);
  return 0;
}

int LuSyncService::Deauthorise(const ServiceRequest&, ServiceResponse& response) {
  CloudManager::GetInstance().Deauthorise();
  response.SetStatus(kSuccess);
  return 0;
}

// Succeeds when logged out too; the data then holds only the urls. An account id of 0 or less is
// treated the same way.
int LuSyncService::GetAccountInfo(const ServiceRequest&, ServiceResponse& response) {
  CloudManager& cloud = CloudManager::GetInstance();
  JsonObject data;
  if (cloud.IsLoggedIn()) {
    AccountInfo account = cloud.GetAccountInfo();
    if (account.id > 0) data = AccountForLocalCallers(account);
  }
  JsonObject urls;
  urls.SetString("base_url", WebUrlWithLogin("/", ""));
  // These are fragments to be put after base_url, which is why its tail above differs between the
  // two login states.
  urls.SetString("account_details", "#/account/");
  urls.SetString("account_get_spaces", "#/account/invites");
  urls.SetString("account_add_profiles", "#/account/settings");
  data.Set("urls", urls);
  response.SetData(data);
  response.SetStatus(kSuccess);
  return 0;
}

int LuSyncService::CreateAccount(const ServiceRequest& request, ServiceResponse& response) {
  std::string email;
  std::string password;
  // Only absence is refused here; unlike in Login, an empty text is passed on to the cloud client.
  if (!Param(request, "email", email)) {
    response.SetError("error_email");
    return 0;
  }
  if (!Param(request, "password", password)) {
    response.SetError("error_pass");
    return 0;
  }
  CloudManager& cloud = CloudManager::GetInstance();
  std::string error;
  if (cloud.CreateAccount(email, password, &error) != 0) {
    response.SetError(error);
    return 0;
  }
  // The current session ends only once the new account exists, so a refused creation leaves it as
  // it was.
  if (cloud.IsLoggedIn()) cloud.Logout();
  if (cloud.Login(email, password, &error) != 0) {
    // The account has been created by now, so this error concerns the login alone; trying again
    // calls for Login, not CreateAccount.
    response.SetError(error);
    return 0;
  }
  response.SetStatus(kSuccess);
  response.SetData(AccountForLocalCallers(cloud.GetAccountInfo()));
  return 0;
}

int LuSyncService::CreateProfile(const ServiceRequest& request, ServiceResponse& response) {
  std::string name;
  if (!Param(request, "name", name)) {
    response.SetError("missing parameter 'name'!");
    return 0;
  }
  if (name.empty()) {
    response.SetError("invalid profile name!");
    return 0;
  }
  CloudManager& cloud = CloudManager::GetInstance();
  // Checked after the name, so a bad name is reported even when nobody is logged in.
  if (!cloud.IsLoggedIn()) {
    response.SetError("not login!");
    return 0;
  }
  int id = cloud.CreateProfile(name);
  // Only a negative number means failure; its reason is fetched from the client separately.
  if (id < 0) {
    response.SetError("Cannot create profile! (" + cloud.GetLastError() + ")");
    return 0;
  }
  response.SetStatus(kSuccess);
  // The data is the bare id, not an object around it.
  response.SetData(static_cast<int64_t>(id));
  return 0;
}

// Compares no versions: it hands out the address of the install page, with the login details while
// logged in.
int LuSyncService::CheckForUpdates(const ServiceRequest&, ServiceResponse& response) {
  JsonObject data;
  data.SetString("cloud_url", WebUrlWithLogin("/#/install", "/#/install"));
  data.SetString("appcast_url", "");
  response.SetStatus(kSuccess);
  response.SetData(data);
  return 0;
}

}  // namespace LURNA
