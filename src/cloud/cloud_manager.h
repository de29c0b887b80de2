#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cloud/account_records.h"
#include "cloud/browse_result.h"
#include "cloud/browse_task.h"
#include "cloud/cloud_api.h"
#include "cloud/cloud_listener.h"
#include "cloud/transfer_records.h"
#include "foundation/bounded_queue.h"
#include "foundation/clocks.h"
#include "foundation/id_counter.h"
#include "foundation/json.h"
#include "foundation/notifier.h"
#include "foundation/thread.h"
#include "foundation/thread_group.h"

namespace LURNA {

struct MediaInfo;
struct Subtitle;

// The process-wide client of the cloud service: login and account state,
// the saved account in the settings store, and the media-library,
// file-transfer and heartbeat calls. Results are 0 (or an id) on success
// and the negative codes of cloud_api.h on failure.
//
// Thread-safety: every operation may be called from any thread. The token,
// account, active profile, state text, last error and base URLs are guarded
// by one mutex and handed out as copies; requests run on the caller's thread
// without it. Login() holds the login mutex across its requests, settings
// writes and notifications, so logins run one after another and a login
// that finds the account already logged in (-11) changes nothing.
// The delegate is borrowed and must outlive the client's use of it.
// Listeners (the Notifier base) are told after the delegate, on the same
// thread, except the profile change, which they get on a detached thread.
//
// Background work: Initialize() starts two browse workers that run the
// browses queued by the asynchronous BrowseMediaQuery/BrowseMediaAsync and
// report them to a delegate on the worker's thread; StartLoginThread() runs
// a login worker. When any call finds that the service no longer knows the
// session's token (`error_invalid_token`, e.g. after the service restarted),
// the state reads "offline", one WARN says why, and a renewal worker logs in
// again with the saved account (30 s apart, doubling up to 10 min, while
// that fails) and puts the new token in place of the old one; the state
// reads "online" again once it succeeded. Logout, Stop() and the destructor
// join every such worker; browses still queued then stay queued until the
// client is destroyed.
class CloudManager : public Notifier<CloudManagerListener, NotifyPolicy_Default> {
 public:
  static constexpr const char* kClientType = "LURNA_WIN";
  static constexpr const char* kClientVersion = "2.0.0";
  static constexpr int kBrowseWorkerCount = 2;
  static constexpr int kSavedAccountLoginAttempts = 3;
  // The status of an answer to a call whose token the service does not know.
  static constexpr const char* kInvalidTokenStatus = "error_invalid_token";

  class BrowseThreadFunc;
  class LoginThreadFunc;
  class SessionRenewalFunc;

  // What the login workers space their attempts by and pause with; tests
  // pass their own so that the spacing of attempts needs no real waiting.
  struct LoginClock {
    SteadyClock steady;
    std::function<void(int)> pause;  // milliseconds; empty: a real sleep
  };

  // The one instance, built on first use and never destroyed.
  static CloudManager& GetInstance();
  // A separate client for tests; the process-wide one stays untouched.
  // REQUIRES: while the request queues run, the client outlives the
  // detached threads that tell its listeners of profile changes
  // (RequestHandler::Stop waits for them).
  [[nodiscard]] static std::unique_ptr<CloudManager> CreateForTest();

  ~CloudManager() override;
  CloudManager(const CloudManager&) = delete;
  CloudManager& operator=(const CloudManager&) = delete;

  // ---- object and configuration ----
  void SetDelegate(CloudManagerDelegate* delegate) { delegate_.store(delegate); }
  void SetAutoLogin(bool enabled) { auto_login_.store(enabled); }
  // Starts the browse workers (the same two again after a Stop); reads the
  // API base URL (writing the built-in one when the setting is missing or
  // empty), the deauthorised flag and the machine identity; starts the login
  // worker with the saved account when auto login is on and the machine is
  // not deauthorised. Always true. Called by the owner, not concurrently
  // with Stop().
  bool Initialize();
  // Stops and deletes the login worker, then stops the browse workers, each
  // after its current pass.
  void Stop();
  [[nodiscard]] bool IsInitialized() const { return initialised_.load(); }

  [[nodiscard]] std::string GetApiBaseUrl() const;
  [[nodiscard]] std::string GetWebBaseUrl() const;
  // An empty url is ignored; otherwise the member and its setting change.
  void SetApiBaseUrl(const std::string& url);
  void SetWebBaseUrl(const std::string& url);

  // ---- URLs and bodies ----
  // The API base URL followed by the id's path, joined as they are.
  [[nodiscard]] std::string GetApiUrl(int apiId) const;
  // GetApiUrl, then "?token=" and the token (unencoded) when it is not empty.
  [[nodiscard]] std::string GetApiUrlWithToken(int apiId, const std::string& token) const;
  // GetApiUrlWithToken, then every parameter whose key and value are not
  // empty, in byte order of the keys, with the value URL-encoded.
  [[nodiscard]] std::string BuildApiQueryUrl(int apiId, const std::string& token, const JsonObject& params) const;
  // The same pairs joined by "&"; empty when nothing is written.
  [[nodiscard]] static std::string BuildFormData(const JsonObject& params);
  // "token=" + token, then "&" and the form text when that is not empty.
  [[nodiscard]] static std::string BuildPostBody(const std::string& token, const JsonObject& params);

  // ---- login state ----
  // 0, -2, -3, -4, -10 or -11; `error` (may be null) receives the error text.
  int Login(const std::string& email, const std::string& password, std::string* error);
  bool TryLogin(const std::string& email, const std::string& password, std::string* error);
  // Logs in with the saved e-mail and password; logs out when either is
  // missing. With `async` the login worker does it (kSavedAccountLoginAttempts
  // attempts) and the result is true once it is started.
  bool LoginWithSavedAccount(bool async);
  // Replaces the login worker (stopping and joining the old one) with a new
  // one for this account; `maxAttempts` 0 or less means no limit.
  void StartLoginThread(const std::string& email, const std::string& password, int maxAttempts);
  // Stops and deletes the login worker; when there was one, the delegate and
  // then the listeners get OnLoginFinished(false, "user cancelled login").
  void CancelLogin();
  // Whether a login worker exists that has neither succeeded nor given up.
  [[nodiscard]] bool IsLoginPending() const;
  // Replaces the clock and the pause of the login and session-renewal workers.
  void SetLoginClockForTest(LoginClock clock);
  // Whether a renewal of a lost session is under way.
  [[nodiscard]] bool IsSessionLost() const;
  void Logout();
  void Deauthorise();

  [[nodiscard]] bool IsLoggedIn() const;
  [[nodiscard]] std::string GetToken() const;
  [[nodiscard]] AccountInfo GetAccountInfo() const;
  // False (out untouched) when not logged in.
  bool CopyAccountInfo(AccountInfo& out) const;
  [[nodiscard]] ProfileInfo GetActiveProfile() const;
  [[nodiscard]] bool IsDeauthorised() const;
  // The status text of the last profile creation the service refused.
  [[nodiscard]] std::string GetLastError() const;
  // status, has_login, deauthorised; username and email while logged in.
  bool GetStatus(JsonObject& out) const;

  // ---- accounts and profiles ----
  // 0, -2, -3 or -4.
  int CreateAccount(const std::string& email, const std::string& password, std::string* error);
  bool GetAccountInfoFromLuCloud(const std::string& token, AccountInfo& out);
  bool FetchAccountInfo(const std::string& token, AccountInfo& out);
  bool GetProfilesFromLuCloud(const std::string& token, std::vector<ProfileInfo>& out);
  // The new profile's id, or -1, -2, -3, -4, -5, -7 or -8.
  int CreateProfile(const std::string& name);
  // True when the active profile changed; 0 or less (or an unknown id)
  // selects the account's first profile.
  bool SetActiveProfile(int profileId);

  // ---- saved account (settings store) ----
  [[nodiscard]] std::string GetSavedEmail() const;
  [[nodiscard]] std::string GetSavedPassword() const;
  [[nodiscard]] std::string GetSavedUsername() const;
  void SaveEmail(const std::string& email);
  // Stored obfuscated with the mask setting, never in clear.
  void SavePassword(const std::string& password);
  void SaveUsername(const std::string& username);
  // Without the linked social account's access token.
  void SaveActiveProfile(const ProfileInfo& profile);
  [[nodiscard]] ProfileInfo LoadActiveProfile() const;
  void ClearSavedAccount();
  void SetDeauthorisedFlag();
  void ClearDeauthorisedFlag();

  // ---- media library ----
  // The media object with machine_id, client_type and client_version added,
  // its text made valid UTF-8; `mediaId` receives the new id (untouched on
  // failure). -4 only when the service refused this media (`refusal`, may
  // be null, receives its status and message); -1 also when the service no
  // longer knows the session; a failure of the service itself (no answer,
  // 5xx, no JSON) is -2 or -3.
  int AddMedia(const MediaInfo& media, int& mediaId, std::string* refusal = nullptr);
  // The new media id, or -1 on any failure.
  int AddMediaAndGetId(const MediaInfo& media);
  // -3 for an empty list; each track goes with machine_id added.
  int AddAlbum(const std::vector<MediaInfo>& tracks);
  // `out` receives the whole answer, envelope included.
  int GetMediaJson(int mediaId, JsonObject& out);
  // Synchronous: fills `out` and returns 0 or a negative code. With `async`:
  // queues a deep copy of `params` for the browse workers and returns the
  // task's id (1, 2, ...), -1 when not logged in or -6 when the queue is
  // full; `out` is not used and the result goes to `delegate` (the client's
  // own delegate when null) with code 0 or 3.
  int BrowseMediaQuery(const JsonObject& params, BrowseResult& out, bool async = false,
                       CloudManagerDelegate* delegate = nullptr);
  // Queues a browse of {type, start, limit} for the client's delegate
  // without checking the login; the task id or -6.
  int BrowseMediaAsync(int mediaType, int start, int limit);
  [[nodiscard]] size_t QueuedBrowseCount() const { return browse_queue_.Size(); }
  int BrowseDeletedMedia(const JsonObject& params, BrowseResult& out, bool async = false,
                         CloudManagerDelegate* delegate = nullptr);
  bool BrowseMedia(const std::string& type, int start, int limit);
  // Sends the request and logs the answer; `out` is not filled.
  bool GetMedia(int mediaId, MediaInfo& out);
  bool ParseMediaInfoFromResponse(const std::string& body, MediaInfo& out);
  // The media id, or a negative code.
  int UpdateMedia(const JsonObject& media);
  int DeleteMedia(int id);
  int DeleteFile(int id);
  int GetCloudFileUrlData(int id, const std::string& type, JsonObject& out);
  // quality 0 high_quality, 1 low_quality, 2 m3u8, anything else no type.
  int GetCloudFileUrl(int id, int quality, std::string& url);
  int GetCloudFileUrlsData(int id, JsonObject& out);
  int GetCloudFileUrls(int id, std::string& hq, std::string& lq, std::string& hls, std::string& track);
  int SaveProfileData(const JsonObject& fields);
  int UpdatePlayhead(int libraryId, int position);
  int MarkPlayed(int libraryId);
  int SaveRating(int libraryId, double rating);
  int GetFeed(const std::string& type, int parentId, const std::string& since);
  int GetFeedList(JsonArray& out, const std::string& since);
  int SaveActivity(int libraryId, const std::string& externalId, const std::string& externalSource,
                   const std::string& externalData);
  // kind "movies" or "tv"; any other kind is -3.
  int GetPatterns(const std::string& kind, JsonObject& out);
  // The media's subtitles in `language`, appended to `out` (not emptied):
  // every valid record of a "data" array, or the one of a "data" object.
  int GetSubtitles(int mediaId, const std::string& language, std::list<Subtitle>& out);

  // ---- file transfers and heartbeat ----
  int SendHeartbeat(const std::string& clientType, const std::string& clientVersion);
  // This machine's uploads; `out` is replaced only when the answer holds a list.
  int ListTransfers(std::vector<FileTransferInfo>& out);
  int GetS3Headers(int fileTransferId, S3HeadersInfo& out);
  // `returned` receives the state the service reports; a state name the
  // client does not know gives -3.
  int UpdateTransferStatus(int fileTransferId, TransferStatus status, TransferStatus& returned, int64_t bytesLoaded);
  // provider "default" or empty sends none.
  int StartEncoding(int fileTransferId, const std::string& provider);
  int GetDevices(std::vector<DeviceInfo>& out);
  int AddTransfer(int direction, int mediaFileId, FileTransferInfo& out);
  int GetTransferUrl(int fileTransferId, FileTransferInfo& out);
  int UpdateTransferStatusGet(int fileTransferId, int64_t bytesLoaded, const std::string& status,
                              FileTransferInfo& out);
  int StartEncodingGet(int fileTransferId, FileTransferInfo& out);

  // The name sent to the service; empty outside 0-9.
  [[nodiscard]] static std::string GetTransferStatusName(TransferStatus status);
  // Any case of a service name; kUnknown for a name not in the table.
  [[nodiscard]] static TransferStatus GetTransferStatusFromName(const std::string& name);

  // Replaces the machine's local addresses in heartbeats; nullopt restores
  // the real ones.
  void SetLocalAddressesForTest(std::optional<std::vector<std::string>> addresses);

 private:
  template <typename T>
  friend class NoDestructor;
  CloudManager();

  [[nodiscard]] int ActiveProfileId() const;
  [[nodiscard]] std::string MachineId() const;
  [[nodiscard]] std::vector<std::string> LocalAddresses() const;
  void SetState(const std::string& state);

  // The login's end: notices to the delegate and then the listeners.
  int FinishLogin(int code, const std::string& errorText, std::string* error);
  void NotifyLoginFinished(bool success, const char* error);
  // Pushes a browse task; its id or -6 (logged) when the queue is full.
  int QueueBrowse(const JsonObject& params, CloudManagerDelegate* delegate);
  // Takes the login worker out and stops it (waiting for its pass); false
  // when there was none.
  bool StopLoginThread();
  [[nodiscard]] LoginClock GetLoginClock() const;
  // A call found `token` unknown to the service: when it is the session's,
  // the state goes "offline" and the renewal worker starts.
  void OnSessionLost(const std::string& token);
  // One attempt to log in again with the saved account; true once the
  // session is back (or no longer lost).
  bool RenewSession();
  void StopSessionRenewal();

  // The listeners' copy of a profile change, on a detached thread.
  void NotifyProfileChangedAsync(const ProfileInfo& previous, const ProfileInfo& current);
  // Makes profile `profileId` (the first when it is 0 or unknown) the active
  // one; false when nothing changed (logged out, no profiles, already
  // active). REQUIRES: mutex_ held.
  bool ChooseActiveProfileLocked(int profileId, ProfileInfo& previous, ProfileInfo& current);
  // Stores and reports a change of the active profile. REQUIRES: mutex_ not held.
  void AnnounceActiveProfile(const ProfileInfo& previous, const ProfileInfo& current);

  // Shared by AddMedia and AddAlbum: the media JSON with this machine's id.
  int AddMediaObject(JsonObject media, int& mediaId, std::string* refusal = nullptr);
  int AddAlbumObjects(const std::vector<JsonObject>& tracks);
  // The playback calls, for the active profile.
  int SaveProfileDataForActive(int libraryId, JsonObject fields);
  // The social calls' start: the token and `profile_id` of the active
  // profile into `params`; -1 when not logged in, -9 without a profile.
  int BeginProfileCall(std::string& token, JsonObject& params) const;
  // A GET whose data is one transfer record.
  int GetTransferRecord(int apiId, const JsonObject& params, FileTransferInfo& out);

  // Written only by the owner's start-up and shutdown code.
  std::atomic<bool> initialised_{false};
  std::atomic<bool> auto_login_{true};
  std::atomic<CloudManagerDelegate*> delegate_{nullptr};

  // Held by Login() from after its first check to its return.
  std::mutex login_mutex_;

  mutable std::mutex mutex_;
  bool deauthorised_ = false;             // guarded by mutex_
  std::string api_base_url_;              // guarded by mutex_
  std::string web_base_url_;              // guarded by mutex_
  std::string machine_id_;                // guarded by mutex_
  std::string machine_name_;              // guarded by mutex_
  std::string token_;                     // guarded by mutex_
  ProfileInfo active_profile_;            // guarded by mutex_
  AccountInfo account_;                   // guarded by mutex_
  std::string state_ = "unknown";         // guarded by mutex_
  std::string last_error_;                // guarded by mutex_
  std::optional<std::vector<std::string>> local_addresses_for_test_;  // guarded by mutex_
  LoginClock login_clock_;                // guarded by mutex_
  bool session_lost_ = false;             // guarded by mutex_

  // Thread-safe on their own.
  BoundedQueue<BrowseTask> browse_queue_;
  IdCounter browse_ids_{0, 2147483647, false};

  // Guards the login worker pointer only; the worker is stopped (joined)
  // after it has been taken out, never under this mutex.
  mutable std::mutex login_thread_mutex_;
  std::unique_ptr<Thread> login_thread_;  // guarded by login_thread_mutex_
  std::unique_ptr<Thread> session_thread_;  // guarded by login_thread_mutex_
  int session_listener_ = 0;  // constant after construction

  // The browse workers, for QueueBrowse to wake; a leaf lock, since a
  // browse result's delegate may queue the next browse.
  std::mutex browse_wake_mutex_;
  std::vector<std::shared_ptr<ThreadFunc>> browse_wakeable_;  // guarded by browse_wake_mutex_

  // Declared last so that the workers end before anything they use.
  std::mutex workers_mutex_;
  ThreadGroup browse_workers_;  // guarded by workers_mutex_
};

}  // namespace LURNA
