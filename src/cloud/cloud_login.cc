// CloudManager: login, logout, accounts and profiles.

#include <utility>

#include "LuNetwork/http_client.h"
#include "cloud/cloud_manager.h"
#include "cloud/cloud_settings.h"
#include "cloud/record_list.h"
#include "foundation/log_escape.h"
#include "foundation/logger.h"
#include "foundation/request_handler.h"
#include "foundation/secret_mask.h"

namespace LURNA {
namespace {

// Carries the listeners' copy of a profile change to a detached thread.
class MemberFunctionCaller_3 : public RequestHandler::CallableBase {
 public:
  using Listener = void (CloudManagerListener::*)(const ProfileInfo&, const ProfileInfo&);

  // Takes the profiles by value, because the call runs after the function that queued it may have
  // returned.
  MemberFunctionCaller_3(CloudManager* notifier, Listener member, ProfileInfo previous, ProfileInfo current)
      : notifier_(notifier), member_(member), previous_(std::move(previous)), current_(std::move(current)) {}

  // Reaches the listener list only; AnnounceActiveProfile calls the delegate itself, on the thread
  // that made the change.
  void Call(bool /*onWorker*/) override {
    ProfileInfo previous = previous_;
    ProfileInfo current = current_;
    notifier_->Notify(member_, previous, current);
  }

 private:
  // Borrowed: the manager has to outlive the queued call.
  CloudManager* notifier_;
  Listener member_;
  ProfileInfo previous_;
  ProfileInfo current_;
};

}  // namespace

// Fetches a token, then with it the account and the profiles, and keeps them in local variables
// until the required steps have succeeded. A failed login therefore changes nothing but the state
// text: the account, the token and the saved settings stay as they were.
int CloudManager::Login(const std::string& email, const std::string& password, std::string* error) {
  const auto already_logged_in = [error] {
    if (error != nullptr) *error = "error_already_login";
    return kCloudAlreadyLoggedIn;
  };
  // Answers at once, without waiting for a login in progress. This result goes to the caller only;
  // no callback is made.
  if (IsLoggedIn()) return already_logged_in();
  std::lock_guard login_lock(login_mutex_);
  // A login that waited for another one finds the account logged in.
  if (IsLoggedIn()) return already_logged_in();
  SetState("logging");

  JsonObject params;
  params.SetString("email", email);
  params.SetString("password", password);
  JsonObject answer;
  // The key is empty because the token is a plain string, which a JsonObject could not receive as
  // member "data". The last argument names that member as secret, to keep the token out of the
  // logs.
  const int rc = HttpPostAndParseSecret(GetApiUrl(kApiGetToken), BuildFormData(params), answer, "", "data");
  if (rc != kCloudOk) {
    // Stays "unknown_error" when the request itself failed; a refusal passes on the service's own
    // status text.
    std::string text = "unknown_error";
    if (rc == kCloudStatusError) {
      text = AnswerStatus(answer);
    } else if (rc == kCloudInvalidData) {
      text = "invalid_data";
    }
    // The state is set before the callbacks run, so a listener that asks for it sees "offline".
    SetState("offline");
    return FinishLogin(rc, text, error);
  }

  std::string token;
  if (answer.GetType("data") == JsonType::kString) token = answer["data"].AsString();
  if (token.empty()) {
    SetState("offline");
    return FinishLogin(kCloudLoginFailed, "missing_token", error);
  }

  AccountInfo account;
  // The token counts only once the account could be read with it.
  if (!GetAccountInfoFromLuCloud(token, account)) {
    LU_LOG(ERROR, "[Error] cannot get account info from LuCloud!");
    SetState("offline");
    return FinishLogin(kCloudLoginFailed, "invalid_token", error);
  }
  std::vector<ProfileInfo> profiles;
  // A failed profile request does not stop the login: the account then keeps the profiles that
  // came with its own answer.
  if (GetProfilesFromLuCloud(token, profiles)) {
    account.profiles = profiles;
  } else {
    LU_LOG(ERROR, "[Error] cannot get profiles from LuCloud!");
  }
  const ProfileInfo saved = LoadActiveProfile();
  // The saved profile is wanted again only for the same account. If it belongs to account 7 and
  // account 9 logs in, the wish is 0, which selects the first profile.
  const int wanted_profile = saved.account_id == account.id ? saved.id : 0;
  ProfileInfo previous;
  ProfileInfo current;
  bool profile_changed = false;
  {
    // The token becomes visible together with the active profile, so that no
    // call made with the token (a heartbeat) goes out without the profile.
    std::lock_guard lock(mutex_);
    account_ = std::move(account);
    token_ = token;
    deauthorised_ = false;
    // Has to follow the assignments above, since it reads token_ and the new account's profiles.
    profile_changed = ChooseActiveProfileLocked(wanted_profile, previous, current);
  }
  // Only a completed login reaches the settings, so a mistyped password does not replace the saved
  // one.
  cloud_settings::Write(cloud_settings::kActiveToken, token);
  cloud_settings::Write(cloud_settings::kEmail, email);
  SavePassword(password);
  cloud_settings::Remove(cloud_settings::kDeauthorised);
  cloud_settings::Write(cloud_settings::kLogin, "1");
  LU_LOG(LOG, "Login successfully!");

  // Comes before the login callbacks, so in OnLoginFinished the delegate already knows the active
  // profile. The listener list gets the change on another thread, in no fixed order with the login
  // event.
  if (profile_changed) AnnounceActiveProfile(previous, current);

  SetState("online");
  NotifyLoginFinished(true, nullptr);
  return kCloudOk;
}

// Reports a failure to the caller and the callbacks, and returns `code` so that Login can leave in
// one statement. Callbacks get a pointer into `errorText` and must copy the text to keep it.
int CloudManager::FinishLogin(int code, const std::string& errorText, std::string* error) {
  if (error != nullptr) *error = errorText;
  NotifyLoginFinished(false, errorText.c_str());
  return code;
}

void CloudManager::NotifyLoginFinished(bool success, const char* error) {
  // The pointer is loaded once, so the test and the call use the same delegate even when another
  // thread replaces it in between.
  if (CloudManagerDelegate* delegate = delegate_.load()) delegate->OnLoginFinished(success, error);
  Notify(&CloudManagerListener::OnLoginFinished, success, error);
}

bool CloudManager::TryLogin(const std::string& email, const std::string& password, std::string* error) {
  return Login(email, password, error) == kCloudOk;
}

// With `async` set, true means only that a login was handed to the login thread; its outcome
// arrives through OnLoginFinished. Without a saved e-mail or password it logs out, which also
// sends the logout events.
bool CloudManager::LoginWithSavedAccount(bool async) {
  const std::string email = GetSavedEmail();
  const std::string password = GetSavedPassword();
  if (email.empty() || password.empty()) {
    LU_LOG(LOG, "Missing previous login email / password!");
    Logout();
    return false;
  }
  LU_LOG(LOG, "Logging in with previous account '%s' ...", LogEscape(email).c_str());
  if (async) {
    StartLoginThread(email, password, kSavedAccountLoginAttempts);
    return true;
  }
  return Login(email, password, nullptr) == kCloudOk;
}

// Gets a new token for the account in use, with the saved e-mail and password and without any
// callback. True also means that there was nothing to renew. The requests run without mutex_, so
// the state is checked again before the token is stored.
bool CloudManager::RenewSession() {
  {
    std::lock_guard lock(mutex_);
    if (!session_lost_) return true;
  }
  JsonObject params;
  params.SetString("email", GetSavedEmail());
  params.SetString("password", GetSavedPassword());
  JsonObject answer;
  if (HttpPostAndParseSecret(GetApiUrl(kApiGetToken), BuildFormData(params), answer, "", "data") != kCloudOk) {
    return false;
  }
  std::string token;
  if (answer.GetType("data") == JsonType::kString) token = answer["data"].AsString();
  AccountInfo account;
  if (token.empty() || !GetAccountInfoFromLuCloud(token, account)) return false;
  {
    std::lock_guard lock(mutex_);
    // A logout meanwhile ends the renewal; another account is no renewal.
    if (!session_lost_) return true;
    if (account.id != account_.id) return false;
    // Only the token is replaced; the account, its profiles and the active profile stay as they
    // were.
    token_ = token;
    session_lost_ = false;
    state_ = "online";
  }
  cloud_settings::Write(cloud_settings::kActiveToken, token);
  LU_LOG(LOG, "[CloudManager] logged in again: the session is back");
  return true;
}

// Runs in full even when no one is logged in, events included. Clearing session_lost_ comes first:
// a renewal whose request is still under way then finds it false and drops its new token instead
// of storing it after the logout.
void CloudManager::Logout() {
  {
    std::lock_guard lock(mutex_);
    session_lost_ = false;
  }
  // Called without mutex_, which a running RenewSession needs in order to finish.
  StopSessionRenewal();
  {
    std::lock_guard lock(mutex_);
    token_.clear();
    account_.id = -1;
    // No valid profile has the id -1, so the next login always sees its profile as a change and
    // announces it. The profile list may stay, since ChooseActiveProfileLocked refuses to work
    // without a token.
    active_profile_.id = -1;
    state_ = "offline";
  }
  cloud_settings::Write(cloud_settings::kLogin, "0");
  cloud_settings::Write(cloud_settings::kActiveToken, "");
  if (CloudManagerDelegate* delegate = delegate_.load()) delegate->OnLogout();
  Notify(&CloudManagerListener::OnLogout);
}

void CloudManager::Deauthorise() {
  {
    std::lock_guard lock(mutex_);
    // Set before Logout, so a listener called from there can already tell this from an ordinary
    // logout. The next successful Login clears it.
    deauthorised_ = true;
  }
  Logout();
  ClearSavedAccount();
  SetDeauthorisedFlag();
  Notify(&CloudManagerListener::OnDeauthorised);
}

// Creates the account without logging in to it. `error` is written for empty input and for a
// refusal; after a failed request or an unreadable answer it keeps its old text, so go by the
// returned code.
int CloudManager::CreateAccount(const std::string& email, const std::string& password, std::string* error) {
  if (email.empty()) {
    LU_LOG(ERROR, "ERROR: invalid email!");
    if (error != nullptr) *error = "error_email";
    return kCloudInvalidData;
  }
  if (password.empty()) {
    LU_LOG(ERROR, "ERROR: invalid password!");
    if (error != nullptr) *error = "error_pass";
    return kCloudInvalidData;
  }
  JsonObject params;
  params.SetString("email", email);
  params.SetString("password", password);
  JsonObject answer;
  // With an empty key a success needs no "data" member.
  const int rc = HttpPostAndParse(GetApiUrl(kApiCreateAccount), BuildFormData(params), answer, "");
  if (rc == kCloudStatusError) {
    std::string text = AnswerStatus(answer);
    if (text.empty()) text = "unknown_error";
    if (error != nullptr) *error = text;
    LU_LOG(ERROR, "ERROR: %s", LogEscape(text).c_str());
  } else if (rc != kCloudOk) {
    LU_LOG(ERROR, "ERROR: cannot create account! error_code = %d", rc);
  }
  return rc;
}

bool CloudManager::GetAccountInfoFromLuCloud(const std::string& token, AccountInfo& out) {
  JsonObject answer;
  const int rc = HttpGetEnvelope(GetApiUrlWithToken(kApiGetAccount, token), answer);
  if (rc == kCloudRequestFailed || rc == kCloudInvalidData) return false;
  if (rc == kCloudStatusError) {
    if (answer.GetType("errorMessage") == JsonType::kString) {
      LU_LOG(ERROR, "GetAccountInfoFromLuCloud got error message '%s'",
             LogEscape(answer["errorMessage"].AsString()).c_str());
    }
    return false;
  }
  JsonObject data;
  if (!answer.GetObject("data", data)) return false;
  // FromJson fills fields even when it returns false, so it reads into a local and `out` changes
  // only on success.
  AccountInfo account;
  if (!account.FromJson(data)) return false;
  out = account;
  return true;
}

// Unlike GetAccountInfoFromLuCloud, this reads straight into `out`: members missing from the
// answer keep their old values, and a false result can leave it partly filled.
bool CloudManager::FetchAccountInfo(const std::string& token, AccountInfo& out) {
  JsonObject data;
  if (HttpGetAndParse(GetApiUrlWithToken(kApiGetAccount, token), data, "data") != kCloudOk) return false;
  return out.FromJson(data);
}

// On failure `out` is untouched, so callers can keep the list they have.
bool CloudManager::GetProfilesFromLuCloud(const std::string& token, std::vector<ProfileInfo>& out) {
  LU_LOG(EXTRAVERBOSE, "[CloudManager::GetProfilesFromLuCloud] entered");
  JsonObject answer;
  JsonArray data;
  if (HttpGetEnvelope(GetApiUrlWithToken(kApiGetProfiles, token), answer) != kCloudOk) return false;
  if (!answer.GetArray("data", data)) return false;
  out = ReadValidRecords<ProfileInfo>(data);
  return true;
}

int CloudManager::CreateProfile(const std::string& name) {
  if (name.empty()) {
    LU_LOG(ERROR, "[CloudManager] empty profile name!");
    return kCloudEmptyProfileName;
  }
  const std::string token = GetToken();
  if (token.empty()) return kCloudNotLoggedIn;

  std::string body;
  // The name is encoded because a raw '&' in it would start a new parameter.
  const std::string url = GetApiUrlWithToken(kApiCreateProfile, token) + "&name=" + HttpClient::UrlEncode(name);
  if (HttpGetBody(url, body) != kCloudOk) return kCloudRequestFailed;
  JsonObject answer;
  if (!ParseAnswerObject(body, answer)) {
    LU_LOG(ERROR, "[CloudManager] unexpected response format! response: %s",
           LogEscape(MaskSecrets(body), kLoggedBodyLimit).c_str());
    return kCloudInvalidData;
  }
  // Tested separately because IsSuccessAnswer cannot tell a missing status from a refusal.
  if (answer.GetType("status") != JsonType::kString) {
    LU_LOG(ERROR, "[CloudManager] missing 'status' field!");
    return kCloudMissingStatus;
  }
  if (!IsSuccessAnswer(answer)) {
    std::lock_guard lock(mutex_);
    last_error_ = AnswerStatus(answer);
    return kCloudStatusError;
  }
  int profile_id = 0;
  if (!answer.GetInt("data", profile_id)) return kCloudMissingData;

  LU_LOG(LOG, "[CloudManager] profile %s created!", LogEscape(name).c_str());
  std::vector<ProfileInfo> profiles;
  // The profile exists by now, so a failed refresh is only logged and the new id is still
  // returned.
  if (GetProfilesFromLuCloud(token, profiles)) {
    std::lock_guard lock(mutex_);
    // active_profile_ is a copy of its own, so replacing the list does not disturb it.
    account_.profiles = std::move(profiles);
  } else {
    LU_LOG(ERROR, "[Error] cannot get profiles from LuCloud!");
  }
  // Sent after the refresh and outside the lock, so a listener can call back and find the new
  // profile in the refreshed list.
  Notify(&CloudManagerListener::OnProfileCreated, profile_id);
  return profile_id;
}

// False means that nothing changed, which includes asking for the profile that is already active.
bool CloudManager::SetActiveProfile(int profileId) {
  ProfileInfo previous;
  ProfileInfo current;
  {
    std::lock_guard lock(mutex_);
    if (!ChooseActiveProfileLocked(profileId, previous, current)) return false;
  }
  AnnounceActiveProfile(previous, current);
  return true;
}

// The caller holds mutex_. An id of 0 or less, or an unknown one, selects the first profile. With
// profiles 4 and 7 and 4 active, 7 switches and returns true, while 9 logs a warning, falls back
// to 4 and returns false. `previous` and `current` are written only on true.
bool CloudManager::ChooseActiveProfileLocked(int profileId, ProfileInfo& previous, ProfileInfo& current) {
  if (token_.empty() || account_.profiles.empty()) return false;
  // Points into the list, so it is valid only while the lock is held; the profile is copied out
  // below.
  const ProfileInfo* candidate = &account_.profiles.front();
  if (profileId > 0) {
    bool found = false;
    for (const ProfileInfo& profile : account_.profiles) {
      if (profile.id == profileId) {
        candidate = &profile;
        found = true;
        break;
      }
    }
    if (!found) LU_LOG(WARN, "Profile %d doesn't exist in current account!", profileId);
  }
  if (candidate->id == active_profile_.id) return false;
  previous = active_profile_;
  active_profile_ = *candidate;
  current = active_profile_;
  return true;
}

// Call it without mutex_, because the delegate may call back into the manager. Saving comes first,
// so the choice is stored before anyone hears of it.
void CloudManager::AnnounceActiveProfile(const ProfileInfo& previous, const ProfileInfo& current) {
  SaveActiveProfile(current);
  LU_LOG(DEBUG, "Set active profile to '%s'", LogEscape(current.name).c_str());
  NotifyProfileChangedAsync(previous, current);
  if (CloudManagerDelegate* delegate = delegate_.load()) delegate->OnActiveProfileChanged(previous, current);
}

void CloudManager::NotifyProfileChangedAsync(const ProfileInfo& previous, const ProfileInfo& current) {
  RequestHandler::Instance().AddRequestBySelector(
      MemberFunctionCaller_3(this, &CloudManagerListener::OnActiveProfileChanged, previous, current), 0);
}

}  // namespace LURNA
