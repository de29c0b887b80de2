/*
 * Implements the cloud client's start-up and shutdown, the building of request URLs and form
 * bodies, locked access to its session state, and the saved account. Initialize starts the browse
 * workers, loads settings and machine identity into members under mutex_, and only then may start
 * a login; Stop ends the workers again. Getters return copies taken under mutex_, which is not
 * recursive, so code already holding it reads the members directly. The saved-account methods work
 * on the settings store alone and leave the session in memory as it is.
 */
#include "cloud/cloud_manager.h"

#include <chrono>

#include "LuNetwork/http_client.h"
#include "cloud/api_defaults.h"
#include "cloud/cloud_settings.h"
#include "cloud/cloud_workers.h"
#include "config/password_mask.h"
#include "foundation/logger.h"
#include "foundation/machine_identity.h"
#include "foundation/no_destructor.h"
#include "foundation/password_scramble.h"

namespace LURNA {

CloudManager& CloudManager::GetInstance() {
  // Concurrent first calls build a single instance. Since its destructor does not run, the owner
  // has to call Stop() to join the workers.
  static NoDestructor<CloudManager> instance;
  return *instance;
}

// The constructor is private, so std::make_unique could not reach it.
std::unique_ptr<CloudManager> CloudManager::CreateForTest() { return std::unique_ptr<CloudManager>(new CloudManager()); }

CloudManager::CloudManager() : api_base_url_(kDefaultApiBaseUrl), web_base_url_(kDefaultWebBaseUrl) {
  session_listener_ = AddSessionLostListener([this](const std::string& token) { OnSessionLost(token); });
}

CloudManager::~CloudManager() {
  // The listener captures `this`. It is removed before the workers are stopped, so that a later
  // session loss does not start another renewal worker on a dying object.
  RemoveSessionLostListener(session_listener_);
  StopSessionRenewal();
  StopLoginThread();
  std::lock_guard lock(workers_mutex_);
  browse_workers_.StopAll();
}

bool CloudManager::Initialize() {
  SetState("initializing");
  const auto started = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(workers_mutex_);
    // Stop() keeps the worker objects, so a second Initialize skips creation and restarts the same
    // ones; without this test each restart would add two more.
    if (browse_workers_.Size() == 0) {
      std::lock_guard wake_lock(browse_wake_mutex_);
      for (int i = 0; i < kBrowseWorkerCount; ++i) {
        auto worker = std::make_shared<BrowseThreadFunc>(this, &browse_queue_);
        browse_workers_.CreateNamedThread("browse " + std::to_string(i + 1), worker);
        // The thread group and the wake list share ownership of the worker; the group has its copy
        // before this move.
        browse_wakeable_.push_back(std::move(worker));
      }
    }
    browse_workers_.StartAll();
  }

  const std::string base_url = cloud_settings::Read(cloud_settings::kApiBaseUrl);
  // A missing setting goes through the setter, which also writes the default to the store. A
  // stored URL needs only the member changed.
  if (base_url.empty()) {
    SetApiBaseUrl(kDefaultApiBaseUrl);
  } else {
    std::lock_guard lock(mutex_);
    api_base_url_ = base_url;
  }
  // Only the exact text "true" counts, which is what SetDeauthorisedFlag writes.
  const bool deauthorised = cloud_settings::Read(cloud_settings::kDeauthorised) == "true";
  if (deauthorised) {
    std::lock_guard lock(mutex_);
    deauthorised_ = true;
  }

  // The saved account's login (on the login worker) sets off work (listing
  // this machine's transfers) that needs the machine id, so it is read first.
  const std::string machine_id = LURNA::GetMachineId();
  std::string machine_name;
  (void)GetMachineName(machine_name);
  {
    // Both lookups finish before the lock is taken, so other threads do not wait on them.
    std::lock_guard lock(mutex_);
    machine_id_ = machine_id;
    machine_name_ = machine_name;
  }
  // Set before the login starts, because a login worker runs alongside this thread and a later
  // write here could replace a state it reports.
  SetState("initialized");
  initialised_.store(true);
  if (!IsDeauthorised() && auto_login_.load()) LoginWithSavedAccount(true);

  // The asynchronous login may still be running, so its duration is not part of this figure.
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  LU_LOG(VERBOSE, "CloudManager initialized in %.3f seconds.", took.count());
  return true;
}

void CloudManager::Stop() {
  SetState("stopping");
  StopSessionRenewal();
  StopLoginThread();
  {
    // The lock is held while the workers finish their current pass, so a delegate called on a
    // browse worker must not call Initialize or Stop.
    std::lock_guard lock(workers_mutex_);
    browse_workers_.StopAll();
  }
  SetState("stopped");
  initialised_.store(false);
}

std::string CloudManager::GetApiBaseUrl() const {
  std::lock_guard lock(mutex_);
  return api_base_url_;
}

std::string CloudManager::GetWebBaseUrl() const {
  std::lock_guard lock(mutex_);
  return web_base_url_;
}

void CloudManager::SetApiBaseUrl(const std::string& url) {
  if (url.empty()) return;
  {
    std::lock_guard lock(mutex_);
    api_base_url_ = url;
  }
  cloud_settings::Write(cloud_settings::kApiBaseUrl, url);
}

void CloudManager::SetWebBaseUrl(const std::string& url) {
  if (url.empty()) return;
  {
    std::lock_guard lock(mutex_);
    web_base_url_ = url;
  }
  cloud_settings::Write(cloud_settings::kWebBaseUrl, url);
}

// ---- URLs and bodies ----

std::string CloudManager::GetApiUrl(int apiId) const { return GetApiBaseUrl() + GetApiPath(apiId); }

std::string CloudManager::GetApiUrlWithToken(int apiId, const std::string& token) const {
  std::string url = GetApiUrl(apiId);
  if (!token.empty()) url += "?token=" + token;
  return url;
}

std::string CloudManager::BuildApiQueryUrl(int apiId, const std::string& token, const JsonObject& params) const {
  std::string url = GetApiUrlWithToken(apiId, token);
  // A token has already used the "?". With limit "10" and start "0", token "T" gives
  // "?token=T&limit=10&start=0", and no token gives "?limit=10&start=0".
  bool first = token.empty();
  for (const auto& [key, value] : params.ToStringMap()) {
    if (key.empty() || value.empty()) continue;
    url += first ? "?" : "&";
    url += key + "=" + HttpClient::UrlEncode(value);
    first = false;
  }
  return url;
}

std::string CloudManager::BuildFormData(const JsonObject& params) {
  std::string form;
  for (const auto& [key, value] : params.ToStringMap()) {
    if (key.empty() || value.empty()) continue;
    // Tests the text written so far, not the position, because pairs may be skipped: a="", b="1",
    // c="2" gives "b=1&c=2". Keys are not encoded and must already suit a URL.
    if (!form.empty()) form += "&";
    form += key + "=" + HttpClient::UrlEncode(value);
  }
  return form;
}

std::string CloudManager::BuildPostBody(const std::string& token, const JsonObject& params) {
  std::string body = "token=" + token;
  const std::string form = BuildFormData(params);
  if (!form.empty()) body += "&" + form;
  return body;
}

// ---- state ----

bool CloudManager::IsLoggedIn() const {
  std::lock_guard lock(mutex_);
  return !token_.empty();
}

std::string CloudManager::GetToken() const {
  std::lock_guard lock(mutex_);
  return token_;
}

AccountInfo CloudManager::GetAccountInfo() const {
  std::lock_guard lock(mutex_);
  return account_;
}

bool CloudManager::CopyAccountInfo(AccountInfo& out) const {
  std::lock_guard lock(mutex_);
  // Check and copy share one lock, so a logout cannot fall between them as it could with
  // IsLoggedIn followed by GetAccountInfo.
  if (token_.empty()) return false;
  out = account_;
  return true;
}

ProfileInfo CloudManager::GetActiveProfile() const {
  std::lock_guard lock(mutex_);
  return active_profile_;
}

bool CloudManager::IsDeauthorised() const {
  std::lock_guard lock(mutex_);
  return deauthorised_;
}

std::string CloudManager::GetLastError() const {
  std::lock_guard lock(mutex_);
  return last_error_;
}

bool CloudManager::GetStatus(JsonObject& out) const {
  std::lock_guard lock(mutex_);
  const bool logged_in = !token_.empty();
  out.SetString("status", state_);
  out.SetBool("has_login", logged_in);
  out.SetBool("deauthorised", deauthorised_);
  // Logged out, these two keys are not touched, so a reused `out` would keep old values; pass a
  // fresh object.
  if (logged_in) {
    out.SetString("username", account_.username);
    out.SetString("email", account_.email);
  }
  return true;
}

int CloudManager::ActiveProfileId() const {
  std::lock_guard lock(mutex_);
  return active_profile_.id;
}

std::string CloudManager::MachineId() const {
  std::lock_guard lock(mutex_);
  return machine_id_;
}

std::vector<std::string> CloudManager::LocalAddresses() const {
  {
    std::lock_guard lock(mutex_);
    // An empty override list still counts as set and is returned.
    if (local_addresses_for_test_) return *local_addresses_for_test_;
  }
  std::vector<std::string> addresses;
  if (!GetLocalIpAddresses(addresses)) addresses.clear();
  return addresses;
}

void CloudManager::SetLocalAddressesForTest(std::optional<std::vector<std::string>> addresses) {
  std::lock_guard lock(mutex_);
  local_addresses_for_test_ = std::move(addresses);
}

void CloudManager::SetState(const std::string& state) {
  std::lock_guard lock(mutex_);
  state_ = state;
}

// ---- saved account ----

std::string CloudManager::GetSavedEmail() const { return cloud_settings::Read(cloud_settings::kEmail); }

std::string CloudManager::GetSavedPassword() const {
  // Works only with the mask that SavePassword used.
  return UnscramblePassword(cloud_settings::Read(cloud_settings::kPassword), GetPasswordMask());
}

std::string CloudManager::GetSavedUsername() const { return cloud_settings::Read(cloud_settings::kUsername); }

void CloudManager::SaveEmail(const std::string& email) { cloud_settings::Write(cloud_settings::kEmail, email); }

void CloudManager::SavePassword(const std::string& password) {
  cloud_settings::Write(cloud_settings::kPassword, ScramblePassword(password, GetPasswordMask()));
}

void CloudManager::SaveUsername(const std::string& username) {
  cloud_settings::Write(cloud_settings::kUsername, username);
}

void CloudManager::SaveActiveProfile(const ProfileInfo& profile) {
  // Other programs read the store: the linked account's token stays out.
  JsonObject json = profile.ToJson();
  JsonObject linked;
  JsonObject facebook;
  if (json.GetObject("external", linked) && linked.GetObject("facebook", facebook)) facebook.Remove("accessToken");
  cloud_settings::Write(cloud_settings::kActiveProfile, json.ToJsonString());
}

ProfileInfo CloudManager::LoadActiveProfile() const {
  ProfileInfo profile;
  Json stored(cloud_settings::Read(cloud_settings::kActiveProfile));
  // Stored text that is not a JSON object yields a default profile, not an error.
  if (stored.IsObject()) profile.FromJson(JsonObject(stored));
  return profile;
}

// The base URLs and the deauthorised flag stay stored.
void CloudManager::ClearSavedAccount() {
  cloud_settings::Remove(cloud_settings::kEmail);
  cloud_settings::Remove(cloud_settings::kPassword);
  cloud_settings::Remove(cloud_settings::kUsername);
  cloud_settings::Remove(cloud_settings::kActiveProfile);
}

// Changes the setting only; deauthorised_ picks it up at the next Initialize.
void CloudManager::SetDeauthorisedFlag() { cloud_settings::Write(cloud_settings::kDeauthorised, "true"); }

void CloudManager::ClearDeauthorisedFlag() { cloud_settings::Remove(cloud_settings::kDeauthorised); }

}  // namespace LURNA
