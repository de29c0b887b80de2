/*
 * Brings the daemon up in a fixed order, holds the main thread until a stop is asked for, then
 * takes everything down. Start-up goes from the cloud client and the patterns through the login,
 * the uploads and the library to the command service and the heartbeat thread. The cloud client
 * calls back into the app: a login resets unfinished uploads, opens the account's library and
 * starts the folder importer; a logout stops the importer and closes the library. Opening a
 * library after a login and refilling one that was lost share a lock, so neither meets the other
 * half done.
 */
#include "daemon/lusync_app.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <exception>
#include <set>
#include <thread>
#include <vector>

#include "LuNetwork/http_client.h"
#include "cloud/cloud_manager.h"
#include "cloud/transfer_records.h"
#include "cloud/user_data_dir.h"
#include "config/config_manager.h"
#include "daemon/daemon_options.h"
#include "daemon/lu_service.h"
#include "daemon/lusync_service.h"
#include "daemon/test_overrides.h"
#include "daemon/version.h"
#include "foundation/command_reaper.h"
#include "foundation/file_utils.h"
#include "foundation/log_escape.h"
#include "foundation/logger.h"
#include "foundation/no_destructor.h"
#include "foundation/request_handler.h"
#include "foundation/thread.h"
#include "foundation/time_utils.h"
#include "library/library_manager.h"
#include "library/pattern_manager.h"
#include "watch/watch_folder_importer.h"
#include "transfer/upload_manager.h"

namespace LURNA {
namespace {

constexpr char kConcurrentKey[] = "com.lurna.lusync.concurrent";
constexpr char kListeningIpKey[] = "com.lurna.lusync.listening-ip";
constexpr char kListeningPortKey[] = "com.lurna.lusync.listening-port";

// The whole text as a decimal number; nullopt for anything else.
std::optional<long long> WholeNumber(const std::string& text) {
  long long value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // All of the text must be consumed: "12" gives 12 and "-5" gives -5, while "12x" stops before
  // the end, and "+5" or " 5" is no number to from_chars. A value too large for long long comes
  // back as an error code, not as a cut-off number.
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

LuSyncApp& LuSyncApp::Instance() {
  // Built on the first call; the language makes that safe when several threads arrive at once.
  static NoDestructor<LuSyncApp> instance;
  return *instance;
}

// The worker exists from construction, well before its thread, because a login during Initialize
// already calls Wake on it.
LuSyncApp::LuSyncApp()
    : heartbeat_worker_(std::make_shared<LuSyncAppWorker>(CloudManager::GetInstance(), HeartbeatInterval())) {}
LuSyncApp::~LuSyncApp() = default;

std::chrono::seconds LuSyncApp::HeartbeatInterval() {
  // An override that is no number, zero or negative is ignored, so the interval is at least one
  // second.
  if (auto seconds = TestOverride(kHeartbeatSecondsVariableForTest)) {
    if (auto value = WholeNumber(*seconds); value && *value > 0) return std::chrono::seconds(*value);
  }
  return kHeartbeatInterval;
}

bool LuSyncApp::Initialize() {
  // The flag is set only at the very end, so a failed start does not block another call. Shutdown
  // leaves it set: after one success each later call returns false and starts nothing.
  if (initialised_) return false;

  if (auto ca_file = TestOverride(kCaFileVariableForTest)) HttpClient::SetDefaultCaFileForTest(*ca_file);
  LU_LOG(LOG, "Initializing CloudManager ...");
  CloudManager& cloud = CloudManager::GetInstance();
  // The delegate must be in place before the login below, since it is OnLoginFinished that opens
  // the account's library and starts the importer.
  cloud.SetDelegate(this);
  cloud.SetAutoLogin(false);
  if (!cloud.Initialize()) {
    LU_LOG(FATAL, "ERROR: Cannot initialize LuCloudManager!");
    return false;
  }

  // Patterns are loaded before the first login, so that no path is matched
  // against empty machines.
  LU_LOG(LOG, "Initializing PatternManager ...");
  if (!PatternManager::GetInstance().Init()) LU_LOG(FATAL, "ERROR: Cannot initialize LuPatternManager!");

  const std::string email = cloud.GetSavedEmail();
  const std::string password = cloud.GetSavedPassword();
  // An email without a password, or the reverse, counts as no saved account.
  if (email.empty() || password.empty()) {
    cloud.Deauthorise();
    LU_LOG(LOG, "No saved account, skipping the login.");
  } else {
    std::string error;
    // A failed login does not end the start-up: the daemon still comes up, and the Login command
    // can log in later.
    if (cloud.Login(email, password, &error) != 0) {
      LU_LOG(ERROR, "Login failed with email: %s, error: %s", LogEscape(email).c_str(), LogEscape(error).c_str());
    }
  }

  const int workers = UploadWorkerCount();
  LU_LOG(LOG, "Initializing UploadManager (workers: %d) ...", workers);
  if (!UploadManager::Instance().Start(workers)) {
    LU_LOG(FATAL, "ERROR: cannot initialize UploadManager!");
    return false;
  }

  LibraryManager::GetInstance().SetReopenedListener([this] { OnLibraryReopened(); });
  LU_LOG(LOG, "Initializing LibraryManager ...");
  if (!LibraryManager::GetInstance().Init()) {
    LU_LOG(FATAL, "ERROR: Cannot initialize LuLibraryManager!");
    return false;
  }

  LU_LOG(LOG, "Initializing LuService ...");
  service_ = std::make_unique<LuService>();
  service_->SetWebBaseUrl(TestOverride(kWebBaseUrlVariableForTest).value_or(cloud.GetWebBaseUrl()));
  // The commands are registered before Start, so that a request arriving as soon as the port
  // listens finds its handler. This needs service_ to be set already.
  RegisterServices();
  const std::string address = ListeningAddress();
  const int port = ListeningPort();
  if (!service_->Start(address, port)) {
    LU_LOG(FATAL, "ERROR: Cannot initialize LuService!");
    return false;
  }

  if (heartbeat_thread_ == nullptr) {
    heartbeat_thread_ = worker_group_.CreateNamedThread("heartbeat", heartbeat_worker_);
    worker_group_.StartAll();
  }

  initialised_ = true;
  LU_LOG(LOG, "LuSync Initialized Successfully!");
  return true;
}

void LuSyncApp::Run() {
  start_time_ = Now();
  started_ = std::chrono::steady_clock::now();
  // Set after both start times: a GetRunningTime that sees true then never computes from an unset
  // start.
  running_ = true;
  LU_LOG(LOG, "LuSync is running ...");
  try {
    std::unique_lock lock(run_mutex_);
    // The predicate covers a Stop that came before the wait as well as a wake-up without cause.
    run_cv_.wait(lock, [this] { return stop_requested_; });
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "Exception caught in LuSyncApp! %s", LogEscape(e.what()).c_str());
  }
  running_ = false;
}

void LuSyncApp::Stop() {
  {
    std::lock_guard lock(run_mutex_);
    // Changed under the mutex: otherwise Stop could fall between Run's check of the flag and its
    // sleep, and the notification would be lost.
    stop_requested_ = true;
  }
  running_ = false;
  run_cv_.notify_all();
}

// What brings in new work stops first (heartbeat, commands, importer), then what that work relies
// on (library, patterns, uploads, cloud client). The null checks let it also follow an Initialize
// that failed half-way.
void LuSyncApp::Shutdown() {
  LU_LOG(LOG, "Shutting down LuSync daemon ...");
  LU_LOG(LOG, "Stopping LuSyncAppWorker ...");
  if (heartbeat_thread_ != nullptr) {
    worker_group_.StopAll();
    heartbeat_thread_ = nullptr;
  }
  LU_LOG(LOG, "Stopping LuService ...");
  // The command service holds a plain pointer to sync_service_, so it is stopped and destroyed
  // before that object.
  if (service_) {
    service_->Stop();
    service_.reset();
  }
  sync_service_.reset();
  // No rescan may start once the importer has stopped.
  LibraryManager::GetInstance().SetReopenedListener(nullptr);
  LU_LOG(LOG, "Stopping WatchFolder ...");
  WatchFolderImporter::GetInstance().Shutdown();
  LU_LOG(LOG, "Stopping LibraryManager ...");
  LibraryManager::GetInstance().Shutdown();
  LU_LOG(LOG, "Stopping PatternManager ...");
  PatternManager::GetInstance().Shutdown();
  LU_LOG(LOG, "Stopping UploadManager ...");
  UploadManager::Instance().Stop();
  LU_LOG(LOG, "Stopping CloudManager ...");
  CloudManager::GetInstance().Stop();
  // Programs started without waiting get a moment to end; the rest are killed.
  LU_LOG(LOG, "Stopping external commands ...");
  CommandReaper::Instance().Shutdown(std::chrono::seconds(1));
  // The request queues stop while the log is still open, so that requests
  // still running are reported.
  RequestHandler::Instance().Stop();
  // The guard stays held until the daemon has closed its store and its log
  // (the end of RunDaemon): a successor must not meet either still open.
}

int64_t LuSyncApp::GetRunningTime() const {
  if (!running_) return 0;
  // Fractions are cut off: 59.9 seconds count as 59.
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started_.load()).count();
}

bool LuSyncApp::SetConfig(const std::string& key, const std::string& value) {
  return ConfigManager::Instance().SetValue(key, value);
}

bool LuSyncApp::GetConfig(const std::string& key, std::string& value) {
  return ConfigManager::Instance().GetValue(key, value);
}

void LuSyncApp::RegisterServices() {
  // An existing command object is kept when service_ is made anew, and is registered with the new
  // one.
  if (!sync_service_) sync_service_ = std::make_unique<LuSyncService>();
  service_->AddService("LuSync", sync_service_.get());
}

std::string LuSyncApp::GetLibraryPath(int account_id) const {
  return GetUserDataDir(account_id, true) + "/library.db";
}

int LuSyncApp::UploadWorkerCount() {
  std::string text;
  // A missing setting gives the default without a warning, and nothing is written back. "abc" and
  // "0" are warned about and give 3; a number above the maximum is cut to it. The comparisons are
  // made on the long long, before the cast, so a huge value cannot wrap into the permitted range.
  if (!ConfigManager::Instance().GetValue(kConcurrentKey, text)) return kDefaultUploadWorkers;
  auto value = WholeNumber(text);
  if (!value || *value < 1) {
    LU_LOG(WARN, "Invalid %s: '%s', using %d", kConcurrentKey, LogEscape(text).c_str(), kDefaultUploadWorkers);
    return kDefaultUploadWorkers;
  }
  if (*value > kMaxConcurrentUploads) {
    LU_LOG(WARN, "%s: %lld is too many, using %d", kConcurrentKey, *value, kMaxConcurrentUploads);
    return kMaxConcurrentUploads;
  }
  return static_cast<int>(*value);
}

std::string LuSyncApp::ListeningAddress() {
  ConfigManager& config = ConfigManager::Instance();
  std::string address;
  if (!config.GetValue(kListeningIpKey, address) || address.empty()) {
    address = kDefaultListeningAddress;
    // The default is stored as well, so that PrintStatus, which reads the settings and not the
    // service, shows the address in use.
    config.SetValue(kListeningIpKey, address);
  }
  return address;
}

int LuSyncApp::ListeningPort() {
  ConfigManager& config = ConfigManager::Instance();
  std::string text;
  if (!config.GetValue(kListeningPortKey, text) || text.empty()) {
    config.SetValue(kListeningPortKey, std::to_string(kDefaultListeningPort));
    return kDefaultListeningPort;
  }
  auto value = WholeNumber(text);
  // The range check keeps the cast from changing the number: 4294967297 would otherwise turn into
  // 1. A text that fails is deleted from the settings, and the default serves this start.
  if (!value || *value < INT32_MIN || *value > INT32_MAX) {
    config.DeleteValue(kListeningPortKey);
    return kDefaultListeningPort;
  }
  return static_cast<int>(*value);
}

void LuSyncApp::OnLoginFinished(bool ok, const char* error) {
  if (!ok) {
    LU_LOG(ERROR, "ERROR: cannot login! error: %s", LogEscape(error).c_str());
    return;
  }
  // The first heartbeat of a login goes out now, not at the next due time.
  heartbeat_worker_->Wake();
  LU_LOG(LOG, "Resetting unfinished uploads ...");
  // Done before the lock is taken, so the cloud requests do not hold up OnLibraryReopened.
  ResetIncompleteUploads();
  // A failure is logged by the library manager; the login stands.
  const std::string library = GetLibraryPath(CloudManager::GetInstance().GetAccountInfo().id);
  std::lock_guard lock(library_mutex_);
  LibraryManager& manager = LibraryManager::GetInstance();
  const bool usable = manager.OpenOrCreateDatabase(library);
  // A login over another account's session starts the importer afresh, so
  // that the folders come from the new account's library.
  WatchFolderImporter& importer = WatchFolderImporter::GetInstance();
  // The old importer stops even when the new library proves unusable; otherwise it would go on
  // with the previous account's folders.
  if (importer.IsInitialized()) importer.Shutdown();
  if (!usable) {
    // Without a library every file would be fingerprinted and dropped.
    LU_LOG(ERROR, "[LuSyncApp] no usable library at %s: the watch folders are not watched", LogEscape(library).c_str());
    return;
  }
  if (!importer.Init(&manager, nullptr, nullptr)) LU_LOG(ERROR, "[LuSyncApp] the watch folders are not watched");
}

void LuSyncApp::OnLibraryReopened() {
  std::lock_guard lock(library_mutex_);
  WatchFolderImporter& importer = WatchFolderImporter::GetInstance();
  // Not started (logged out, no usable library): the next start loads the
  // folders from the library as it is now.
  if (!importer.IsInitialized()) return;
  LibraryManager& library = LibraryManager::GetInstance();
  // The importer still knows the folders the lost library held; a library
  // replaced before the importer had read it holds them itself.
  std::vector<WatchFolder> known;
  importer.GetWatchFolders(known);
  std::vector<WatchFolder> stored;
  // Read before the loops below write to the library, so this list is what the library itself
  // held.
  library.GetWatchFolders(stored);
  std::set<std::string> paths;
  // The importer's folders come first and fill the set of paths. With A and B known and B and C
  // stored, A and B are stored and scanned here, the second loop passes over B and adds C, and the
  // count logged is 3.
  for (const WatchFolder& folder : known) {
    if (folder.status == WatchFolderStatus::kDeleted) continue;
    library.AddWatchFolder(folder);
    paths.insert(folder.path);
    (void)importer.StartScanOnce(folder.path);
  }
  for (const WatchFolder& folder : stored) {
    // The status is tested first, so a deleted folder does not enter the set and is not counted.
    if (folder.status == WatchFolderStatus::kDeleted || !paths.insert(folder.path).second) continue;
    // Watched, listed and scanned at once, as a folder the user adds.
    if (!importer.AddWatchFolder(folder.path)) {
      LU_LOG(ERROR, "[LuSyncApp] the watch folder %s of the library is not watched", LogEscape(folder.path).c_str());
    }
  }
  LU_LOG(WARN, "[LuSyncApp] library opened again: %zu watch folders stored again and rescanned", paths.size());
}

void LuSyncApp::OnLogout() {
  LU_LOG(DEBUG, "[LuSyncApp] logout");
  // The importer was given the library manager at its start, so it stops before the database is
  // closed.
  WatchFolderImporter::GetInstance().Shutdown();
  LibraryManager::GetInstance().CloseDatabase();
}

void LuSyncApp::OnDeauthorised() {
  LU_LOG(DEBUG, "[LuSyncApp] deauthorised");
  WatchFolderImporter::GetInstance().Shutdown();
  LibraryManager::GetInstance().CloseDatabase();
}

// Works through the cloud's list and changes two kinds of transfer. One whose local file is gone
// is cancelled, whether pending or uploading. One cut off in the middle, say at 40 of 100 bytes,
// goes back to pending. A pending one with its file, or an uploading one at 100 of 100, stays as
// it is.
void LuSyncApp::ResetIncompleteUploads() {
  CloudManager& cloud = CloudManager::GetInstance();
  std::vector<FileTransferInfo> transfers;
  if (cloud.ListTransfers(transfers) != 0) {
    LU_LOG(ERROR, "ERROR: cannot get transfer list from cloud!");
    return;
  }
  const std::string pending = CloudManager::GetTransferStatusName(TransferStatus::kPending);
  const std::string uploading = CloudManager::GetTransferStatusName(TransferStatus::kUploading);
  for (const FileTransferInfo& transfer : transfers) {
    // Only a transfer still waiting for its upload is this machine's to
    // reset; one encoding, complete, cancelled or rejected is the cloud's,
    // whatever became of the local file since.
    if (transfer.status != pending && transfer.status != uploading) continue;
    TransferStatus target;
    if (!Exists(transfer.client_path)) {
      LU_LOG(ERROR, "ERROR: file doesn't exist any more! path: %s", LogEscape(transfer.client_path).c_str());
      target = TransferStatus::kCancelled;
    } else if (transfer.status == uploading && transfer.bytes_loaded < transfer.bytes_total) {
      target = TransferStatus::kPending;
    } else {
      continue;
    }
    TransferStatus returned = TransferStatus::kUnknown;
    // A failed update is logged and the loop goes on, so one transfer cannot hold up the rest.
    if (cloud.UpdateTransferStatus(transfer.id, target, returned, transfer.bytes_loaded) != 0) {
      LU_LOG(ERROR, "ERROR: cannot update transfer status! id: %d", transfer.id);
    }
  }
}

void LuSyncApp::PrintStatus() {
  std::string address;
  std::string port;
  GetConfig(kListeningIpKey, address);
  GetConfig(kListeningPortKey, port);
  LU_LOG(LOG,
         "\n ---------------------------------------------------------------------"
         "\n           APP NAME : LuSync"
         "\n            VERSION : %s"
         "\n  LISTENING IP ADDR : %s"
         "\n     LISTENING PORT : %s"
         "\n         ONLINE API : %s\n",
         kLuSyncVersion, address.c_str(), port.c_str(), CloudManager::GetInstance().GetApiBaseUrl().c_str());
}

LuSyncApp::LuSyncAppWorker::LuSyncAppWorker(CloudManager& cloud, std::chrono::seconds interval, SteadyClock clock)
    : cloud_(cloud),
      interval_(interval),
      clock_(std::move(clock)),
      backoff_(interval, std::max(interval, kMaxHeartbeatPause)) {}

LuSyncApp::LuSyncAppWorker::~LuSyncAppWorker() = default;

// One pass either works out how long to sleep, sleeps until woken because nobody is logged in, or
// sends. After a send it sets no pause; the next pass derives it from last_heartbeat_. With no
// heartbeat sent yet, the first check is passed over and the login decides.
void LuSyncApp::LuSyncAppWorker::DoTask() {
  try {
    const SteadyTime now = clock_.Now();
    // The backoff only lengthens the wait; the pause does not fall below the interval.
    const std::chrono::seconds pause = std::max(interval_, backoff_.Pause());
    if (last_heartbeat_ && now - *last_heartbeat_ < pause) {
      // Until the next one is due. A test's clock moves in jumps: it is
      // looked at every interval of the thread.
      const int64_t wait_ms = clock_.IsReal() ? MillisecondsUntil(*last_heartbeat_ + pause, now) : Interval();
      // With a pause of 30 seconds and 12 gone since the last heartbeat, the wait is about 18000
      // ms. The clamp keeps it between the thread's own interval and the whole pause, here 30000
      // ms.
      SetNextPause(static_cast<int>(std::clamp<int64_t>(wait_ms, Interval(), pause / std::chrono::milliseconds(1))));
      return;
    }
    if (!cloud_.IsLoggedIn()) {
      SetNextPause(kUntilWoken);
      return;
    }
    LU_LOG(DEBUG, "Sending heartbeat to lucloud ...");
    const int rc = cloud_.SendHeartbeat(CloudManager::kClientType, CloudManager::kClientVersion);
    // Heartbeats start one interval apart, however long the cloud takes.
    last_heartbeat_ = now;
    if (rc == 0) {
      backoff_.Succeeded();
      failures_.Succeeded();
    } else {
      backoff_.Failed(now);
      failures_.Failed(now, ERROR, "ERROR: cannot send heartbeat to lucloud! rc: " + std::to_string(rc));
    }
  } catch (const std::exception& e) {
    // An exception ends this pass only; it does not leave the thread's task.
    LU_LOG(ERROR, "Error in LuSyncAppWorker::DoTask: %s", LogEscape(e.what()).c_str());
  }
}

}  // namespace LURNA
