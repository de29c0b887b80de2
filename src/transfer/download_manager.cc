/*
 * Runs queued HTTP downloads on a fixed group of worker threads and answers questions about their
 * progress. Tasks enter through AddTask, QueueTask or Restore and are stored twice: in waiting_
 * for the workers, and in tasks_ for queries and status changes. Workers call RunOneTask, which
 * moves the first task that conflicts with no running one into downloading_, fetches it without
 * holding a mutex, then files its id in finished_. Initialize has to come first, because tasks are
 * refused and requests fail until started_ and client_ are set. Methods ending in Locked expect
 * the caller to hold queue_mutex_, which is not recursive.
 */
#include "transfer/download_manager.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <iostream>
#include <utility>

#include "foundation/file_utils.h"
#include "foundation/log_escape.h"
#include "foundation/logger.h"
#include "foundation/no_destructor.h"
#include "foundation/secret_mask.h"
#include "foundation/thread_func.h"
#include "foundation/unique_names.h"
#include "media/url_helpers.h"

namespace fs = std::filesystem;

namespace LURNA {

// A download worker: after a pause (ended early by a stop) it lets the
// manager run one task. Borrows the manager, which joins it.
class DownloadManager::DownloadTaskWorker : public ThreadFunc {
 public:
  explicit DownloadTaskWorker(DownloadManager* manager) : manager_(manager) {
    // The interval is fixed here for the worker's lifetime, whereas DoTask reads the pause again
    // on every pass.
    SetInterval(static_cast<int>(manager_->worker_interval_ms_.load()));
  }
  ~DownloadTaskWorker() override = default;

  void Stop() override {
    ThreadFunc::Stop();
    { std::lock_guard lock(pause_mutex_); }
    // Taking and releasing pause_mutex_ before this call closes a gap: a worker that has just
    // found no stop request still holds the mutex until it really waits. Without that step the
    // notification could fall in between and the worker would sleep out its whole pause.
    pause_cv_.notify_all();
  }

  void DoTask() override {
    {
      std::unique_lock lock(pause_mutex_);
      pause_cv_.wait_for(lock, std::chrono::milliseconds(manager_->worker_pause_ms_.load()),
                         [this] { return StopRequested(); });
    }
    // A stopping worker starts no new download.
    if (StopRequested()) return;
    try {
      manager_->RunOneTask();
    } catch (const std::exception& e) {
      std::cerr << "[DownloadManager] Unable to DoTask. Thread may already have died:" << e.what() << std::endl;
    }
  }

 private:
  DownloadManager* const manager_;
  std::mutex pause_mutex_;  // guards nothing but the wake-up
  std::condition_variable pause_cv_;
};

DownloadManager& DownloadManager::Instance() {
  // A function-local static is built once, even when several threads make the first call together.
  static NoDestructor<DownloadManager> instance;
  return *instance;
}

std::unique_ptr<DownloadManager> DownloadManager::CreateForTest() {
  // std::make_unique cannot reach the private constructor, hence the plain new.
  return std::unique_ptr<DownloadManager>(new DownloadManager());
}

DownloadManager::~DownloadManager() {
  std::lock_guard lock(lifecycle_mutex_);
  // Cleared before the workers are stopped, so a worker just entering RunOneTask takes no further
  // task.
  started_.store(false);
  if (workers_) workers_->StopAll();
}

bool DownloadManager::IsDownloadableUrl(const std::string& url) {
  const auto starts_with = [&url](const std::string& scheme) {
    if (url.size() <= scheme.size()) return false;
    return std::equal(scheme.begin(), scheme.end(), url.begin(),
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
  };
  return starts_with("http://") || starts_with("https://");
}

// ---- lifecycle ----

bool DownloadManager::Initialize(bool restore) {
  std::lock_guard life(lifecycle_mutex_);
  // A second call changes nothing: its restore argument is ignored while the manager runs.
  if (started_.load()) return true;
  if (restore) task_files_.Init();
  auto client = std::make_shared<HttpClient>();
  // The client hands this pointer back as the owner argument of OnDownloadDone, a static function
  // that has no object of its own.
  client->SetCallback(&DownloadManager::OnDownloadDone, this);
  {
    std::lock_guard lock(queue_mutex_);
    client_ = client;
  }
  // A fresh group, so that a start after a shutdown runs eight workers again.
  workers_ = std::make_unique<ThreadGroup>();
  for (int i = 0; i < kWorkerCount; ++i) {
    workers_->CreateNamedThread("download " + std::to_string(i + 1), std::make_shared<DownloadTaskWorker>(this));
  }
  // Must precede both StartAll and Restore: RunOneTask returns at once and QueueLocked refuses
  // tasks while the flag is false.
  started_.store(true);
  workers_->StartAll();
  // The workers already run, so the first restored task may start before the last one is queued.
  // Priority only orders what is in the queue at that moment.
  if (restore) Restore();
  return started_.load();
}

void DownloadManager::Restore() {
  task_files_.LoadAll();
  std::map<std::string, DownloadTask> pending;
  // The map is keyed by address, so at most one pending task per address comes back.
  task_files_.GetPendingTasks(pending);
  if (pending.empty()) {
    task_files_.DeleDownloadTaskFile();
    task_files_.ClearLists();
    return;
  }
  for (auto& [url, task] : pending) {
    PrepareDownloadTask(task);
    // QueueTask leaves path_cache_ alone, so a later AddTask of a restored address takes the
    // branch for addresses not yet cached. A refused task is logged and the loop goes on.
    if (QueueTask(task) == 0) {
      LU_LOG(ERROR, "[DownloadManager] Not restoring the download of '%s'", LogEscape(MaskSecrets(url)).c_str());
    }
  }
}

bool DownloadManager::SetCallback(StatusCallback callback, int userData) {
  if (!started_.load()) return false;
  std::lock_guard lock(callback_mutex_);
  callback_ = std::move(callback);
  user_data_ = userData;
  return true;
}

void DownloadManager::Shutdown() {
  LU_LOG(LOG, "[DownloadManager] shutting down ...");
  std::lock_guard life(lifecycle_mutex_);
  // The exchange lets only one call do the work; a repeated Shutdown, or one before Initialize,
  // ends here.
  if (!started_.exchange(false)) return;
  try {
    if (workers_) workers_->StopAll();
    workers_.reset();
    {
      std::lock_guard lock(queue_mutex_);
      // Drops only the manager's reference. A request under way in another thread holds its own
      // shared_ptr, so the client lives until that request returns.
      client_.reset();
    }
    // Comes after the workers have ended, because a worker finishing its last download still calls
    // AddDone.
    task_files_.Reset();
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "[DownloadManager] Unable to shutdown. Thread may still run: %s", LogEscape(e.what()).c_str());
  }
}

std::shared_ptr<HttpClient> DownloadManager::Client() {
  std::lock_guard lock(queue_mutex_);
  return client_;
}

// ---- queuing ----

void DownloadManager::PrepareDownloadTask(DownloadTask& task) {
  try {
    if (task.iDirectory.empty() || task.iDirectory == ".") task.iDirectory = fs::current_path().string();
    if (task.iFileName.empty()) task.iFileName = GetUrlFileName(task.iUrl);
    // Reached when neither the caller nor the address supplies a name.
    if (task.iFileName.empty()) task.iFileName = MakeUniqueName("lu", ".dat");
    // The client writes only base names; the paths here must match them.
    task.iFileName = fs::path(task.iFileName).filename().string();
    // With iDirectory "/data" and iFileName "sub/a.zip", the name becomes "a.zip", the hidden file
    // ".lu_tmp_a.zip" and the target "/data/a.zip". A temp name or target path set by the caller
    // is overwritten.
    task.iTempName = ".lu_tmp_" + task.iFileName;
    task.iTargetPath = task.iDirectory + "/" + task.iFileName;
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "Error in PrepareDownloadTask. %s", LogEscape(e.what()).c_str());
  }
}

int DownloadManager::QueueTask(DownloadTask& task) {
  std::lock_guard lock(queue_mutex_);
  return QueueLocked(task, false);
}

int DownloadManager::QueueLocked(DownloadTask& task, bool cache) {
  if (!started_.load()) return 0;
  // AddTask has checked this already; the test here covers QueueTask, which takes tasks from
  // Restore and outside callers.
  if (!IsDownloadableUrl(task.iUrl)) {
    LU_LOG(ERROR, "[DownloadManager] Only http and https addresses are downloaded, not '%s'",
           LogEscape(MaskSecrets(task.iUrl)).c_str());
    return 0;
  }
  if (cache) {
    task.iCachedPath = task.iTargetPath;
    path_cache_[task.iUrl] = task.iCachedPath;
  }
  // Incremented before use, so the first id is 1 and 0 stays free to mean "not queued".
  task.iId = ++last_id_;
  task.iStatus = kDownloadWaiting;
  // The sequence number keeps keys unique, so equal priorities never collide. Tasks arriving with
  // priorities 5, 9, 5 are served as 9, then the first 5, then the second.
  waiting_.emplace(QueueKey{task.iPriority, next_sequence_++}, task);
  // From here on the two copies part: later status changes reach only this one, and the worker's
  // copy keeps kDownloadWaiting.
  tasks_[task.iId] = task;
  return task.iId;
}

int DownloadManager::AddTask(DownloadTask& task) {
  if (!started_.load()) return 0;
  try {
    PrepareDownloadTask(task);
    if (task.iSkip) return 0;
    if (!IsDownloadableUrl(task.iUrl)) {
      LU_LOG(ERROR, "[DownloadManager] Only http and https addresses are downloaded, not '%s'",
             LogEscape(MaskSecrets(task.iUrl)).c_str());
      return task.iId;
    }
    // A known address queued again must be fetched anew, though its target is there.
    bool refresh = false;
    if (!task.iForce) {
      bool cached = false;
      {
        // Held just for the lookup, since the branches below may wait for the server and
        // FindTaskByUrl locks the same mutex.
        std::lock_guard lock(queue_mutex_);
        cached = path_cache_.count(task.iUrl) != 0;
      }
      // A reusing task whose address is not cached falls through and is queued without asking the
      // server.
      if (task.iReuseCached) {
        if (cached) {
          DownloadTask known;
          if (FindTaskByUrl(task.iUrl, known)) task = known;
          return task.iId;
        }
      } else if (!cached) {
        RemoteFileInfo info;
        // The answer's contents are not examined here; the request only decides whether the
        // address is worth queuing.
        if (!GetRemoteFileInfo(task, info)) return task.iId;
      } else {
        DownloadTask known;
        if (!FindTaskByUrl(task.iUrl, known)) return task.iId;
        // The known task replaces the caller's, including its folder, file name and priority, so a
        // new fetch goes to the same target as before.
        task = known;
        // Saved before the request, which receives the task by non-const reference and could
        // change the stored time.
        const int64_t known_time = task.iRemoteInfo.fileTime;
        RemoteFileInfo info;
        if (!GetRemoteFileInfo(task, info)) return task.iId;
        // An unchanged file: the known task stands.
        if (info.fileTime >= 0 && info.fileTime == known_time) return task.iId;
        refresh = true;
      }
    }
    int id = 0;
    {
      std::lock_guard lock(queue_mutex_);
      id = QueueLocked(task, true);
      // Marked under the same lock as the queuing; otherwise a worker could take the task before
      // its mark exists and leave the old target in place.
      if (id > 0 && refresh) refresh_.insert(id);
    }
    if (id > 0) task_files_.AddTodo(task);
    return id;
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "Error in DownloadManager::AddTask. %s", LogEscape(e.what()).c_str());
    return task.iId;
  }
}

// ---- the workers' side ----

bool DownloadManager::ConflictsLocked(const DownloadTask& task) const {
  for (int id : downloading_) {
    const auto it = tasks_.find(id);
    if (it == tasks_.end()) continue;
    const DownloadTask& running = it->second;
    // The folder does not matter here: one address wanted in two folders is fetched one after the
    // other.
    if (running.iUrl == task.iUrl) return true;
    // Two addresses can yield the same file name in one folder. They would then share the hidden
    // file as well as the target, so they must not run together.
    if (!task.iTargetPath.empty() && running.iTargetPath == task.iTargetPath) return true;
  }
  return false;
}

std::string DownloadManager::SetAsideOldCopy(const DownloadTask& task) {
  std::error_code ec;
  // A hidden file left by an older version must not be resumed.
  fs::remove(task.iDirectory + "/" + task.iTempName, ec);
  const std::string old_copy = task.iDirectory + "/.lu_old_" + task.iFileName;
  // An empty result tells RunOneTask that there is nothing to bring back or delete afterwards.
  if (!fs::exists(task.iTargetPath, ec)) return "";
  // The old copy stays in the same folder, so this is a plain rename and not a copy across file
  // systems.
  fs::rename(task.iTargetPath, old_copy, ec);
  if (ec) {
    LU_LOG(WARN, "[DownloadManager] Cannot set '%s' aside for its new version: %s", LogEscape(task.iTargetPath).c_str(),
           LogEscape(ec.message()).c_str());
    return "";
  }
  return old_copy;
}

void DownloadManager::RestoreOrDropOldCopy(const DownloadTask& task, const std::string& old_copy, int result) {
  std::error_code ec;
  // The old copy returns only if the fetch did not succeed and left no target. If a target exists
  // despite another result, that file stands and the old copy is deleted.
  if (result != kDownloadDone && !fs::exists(task.iTargetPath, ec)) {
    fs::rename(old_copy, task.iTargetPath, ec);
  } else {
    fs::remove(old_copy, ec);
  }
  // The rename or remove above overwrites whatever the existence test left in ec, so this reports
  // the tidying step alone.
  if (ec) {
    LU_LOG(WARN, "[DownloadManager] Cannot tidy '%s': %s", LogEscape(old_copy).c_str(),
           LogEscape(ec.message()).c_str());
  }
}

void DownloadManager::RunOneTask() {
  std::shared_ptr<HttpClient> client;
  DownloadTask task;
  bool refresh = false;
  {
    std::lock_guard lock(queue_mutex_);
    if (!started_.load() || !client_) return;
    // Walks the queue in serving order but passes over blocked tasks. If the priority 9 task
    // shares its address with a running download, a free priority 5 task goes first and the other
    // waits for a later pass.
    auto next = std::find_if(waiting_.begin(), waiting_.end(),
                             [this](const auto& entry) { return !ConflictsLocked(entry.second); });
    if (next == waiting_.end()) return;
    client = client_;
    task = next->second;
    waiting_.erase(next);
    tasks_[task.iId].iStatus = kDownloadRunning;
    // Removal from the queue and entry here happen under one lock, so no other worker can take
    // this task or start a conflicting one in between.
    downloading_.push_back(task.iId);
    // Consumes the mark: erase returns 1 if AddTask had set it, otherwise 0.
    refresh = refresh_.erase(task.iId) > 0;
  }
  LU_LOG(DEBUG, "[DLM] Downloading '%s' ... (%d)", LogEscape(MaskSecrets(task.iUrl)).c_str(), task.iPriority);
  const std::string old_copy = refresh ? SetAsideOldCopy(task) : "";
  const int result = client->DownloadBlock(task);
  if (!old_copy.empty()) RestoreOrDropOldCopy(task, old_copy, result);
  // DownloadBlock skips its done callback when the download threw.
  ReportFinished(task.iId, result);
  // The copy still carries the status it had in the queue.
  task_files_.AddDone(task);
  std::lock_guard lock(queue_mutex_);
  // The id leaves the list only now, after the old copy is dealt with and the outcome recorded.
  // Until then conflicting tasks stay blocked and IsIdle stays false, even though the task already
  // shows its final status.
  downloading_.erase(std::remove(downloading_.begin(), downloading_.end(), task.iId), downloading_.end());
  finished_.push_back(task.iId);
  ForgetOldFinishedLocked();
}

void DownloadManager::OnDownloadDone(const int* id_and_result, void* owner) {
  static_cast<DownloadManager*>(owner)->ReportFinished(id_and_result[0], id_and_result[1]);
}

void DownloadManager::ReportFinished(int id, int result) {
  DownloadTask finished;
  {
    std::lock_guard lock(queue_mutex_);
    const auto it = tasks_.find(id);
    // Both the client's callback and RunOneTask come here for one download. The first call
    // replaces kDownloadRunning with the result, so the second finds another status and returns
    // without reporting again.
    if (it == tasks_.end() || it->second.iStatus != kDownloadRunning) return;
    it->second.iStatus = result;
    finished = it->second;
  }
  StatusCallback callback;
  int user_data = 0;
  {
    std::lock_guard lock(callback_mutex_);
    // Calling a copy with the mutex released lets the callback use SetCallback or the query
    // methods without deadlocking.
    callback = callback_;
    user_data = user_data_;
  }
  if (!callback) return;
  try {
    // The pointer refers to a local copy and is valid only during the call. An exception let
    // through here would make RunOneTask skip its closing steps and leave the id in downloading_.
    callback(&finished, user_data);
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "[DownloadManager] status callback failed: %s", LogEscape(e.what()).c_str());
  }
}

void DownloadManager::ForgetOldFinishedLocked() {
  // With a limit of 1000, the 1001st finished task pushes out the oldest one. Waiting and running
  // tasks are not in finished_ and so are not dropped.
  while (finished_.size() > finished_limit_.load()) {
    const int id = finished_.front();
    finished_.pop_front();
    const auto it = tasks_.find(id);
    if (it == tasks_.end()) continue;
    // Copied because the erase below destroys the task that owns the string.
    const std::string url = it->second.iUrl;
    tasks_.erase(it);
    const bool still_known = std::any_of(tasks_.begin(), tasks_.end(),
                                         [&url](const auto& entry) { return entry.second.iUrl == url; });
    // A cached address must have a task in tasks_, as AddTask looks one up for it. The entry
    // therefore goes only with the last task of that address.
    if (!still_known) path_cache_.erase(url);
  }
}

// ---- requests without a task ----

bool DownloadManager::FetchUrl(const std::string& url, std::string& body) {
  std::shared_ptr<HttpClient> client;
  {
    std::lock_guard lock(queue_mutex_);
    // Tested before the cache, so even a cached body is not served while the manager is stopped.
    if (!client_) return false;
    client = client_;
    const auto it = fetch_cache_.find(url);
    if (it != fetch_cache_.end()) {
      body = it->second;
      return true;
    }
  }
  if (!IsDownloadableUrl(url)) {
    LU_LOG(ERROR, "[DownloadManager] Only http and https addresses are fetched, not '%s'",
           LogEscape(MaskSecrets(url)).c_str());
    return false;
  }
  std::string fetched;
  // Fetched into a local string, so the caller's body is unchanged on failure. The mutex is free
  // meanwhile, and two threads may fetch the same address at once.
  if (client->Get(url, fetched) != HttpClient::kOk) return false;
  {
    std::lock_guard lock(queue_mutex_);
    // If another thread stored the address first, its entry stays and the order list gets no
    // second one. That keeps fetch_order_ and fetch_cache_ in step, which the eviction below
    // relies on.
    if (fetch_cache_.emplace(url, fetched).second) {
      fetch_order_.push_back(url);
      // Eviction goes by time of storing; a cache hit does not renew an entry. Storing address
      // 1001 drops the first.
      while (fetch_order_.size() > kFetchCacheLimit) {
        fetch_cache_.erase(fetch_order_.front());
        fetch_order_.pop_front();
      }
    }
  }
  body = std::move(fetched);
  return true;
}

bool DownloadManager::GetRemoteFileInfo(DownloadTask& task, RemoteFileInfo& info) {
  std::shared_ptr<HttpClient> client = Client();
  // The client is null before Initialize and after Shutdown. Holding the shared_ptr keeps it alive
  // through the request, which runs without the mutex.
  if (!client || !IsDownloadableUrl(task.iUrl)) return false;
  return client->GetRemoteFileInfo(task, info) == HttpClient::kInfoObtained;
}

bool DownloadManager::GetRemoteUrlInfo(const std::string& url, RemoteFileInfo& info) {
  std::shared_ptr<HttpClient> client = Client();
  if (!client || !IsDownloadableUrl(url)) return false;
  return client->GetRemoteUrlInfo(url, info) == HttpClient::kInfoObtained;
}

bool DownloadManager::Head(const std::string& url, std::string& headers) {
  std::shared_ptr<HttpClient> client = Client();
  if (!client || !IsDownloadableUrl(url)) return false;
  return client->Head(url, headers) == HttpClient::kInfoObtained;
}

// ---- queries ----

bool DownloadManager::GetTask(int id, DownloadTask& out) {
  if (id == 0) return false;
  std::lock_guard lock(queue_mutex_);
  const auto it = tasks_.find(id);
  if (it == tasks_.end()) return false;
  out = it->second;
  return true;
}

bool DownloadManager::FindTaskByUrl(const std::string& url, DownloadTask& out) {
  std::lock_guard lock(queue_mutex_);
  for (const auto& [id, task] : tasks_) {
    if (task.iUrl == url) {
      out = task;
      return true;
    }
  }
  return false;
}

bool DownloadManager::IsIdle() { return GetTaskCount() == 0; }

bool DownloadManager::IsTaskDone(int id) {
  DownloadTask task;
  // Also false for a finished task that ForgetOldFinishedLocked has since dropped.
  return GetTask(id, task) && task.iStatus == kDownloadDone;
}

int64_t DownloadManager::GetCurrentFileSize(int id) {
  DownloadTask task;
  if (!GetTask(id, task)) return 0;
  try {
    const std::string partial = task.iDirectory + "/" + task.iTempName;
    // The hidden file comes first because it holds the bytes of an unfinished download, while the
    // target may be absent. A negative size is reported as 0.
    if (!task.iTempName.empty() && Exists(partial)) return std::max<int64_t>(FileSize(partial), 0);
    const std::string target = task.iDirectory + "/" + task.iFileName;
    if (!task.iFileName.empty() && Exists(target)) return std::max<int64_t>(FileSize(target), 0);
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "Error in GetCurrentFileSize. %s", LogEscape(e.what()).c_str());
  }
  return 0;
}

int64_t DownloadManager::GetRemoteFileSize(int id) {
  DownloadTask task;
  if (!GetTask(id, task)) return -1;
  return task.iRemoteInfo.size;
}

double DownloadManager::GetDownloadedPercentage(int id) {
  try {
    const int64_t total = GetRemoteFileSize(id);
    // Covers the -1 of an unknown id and an unannounced size, and avoids dividing by zero.
    // Otherwise 250 of 1000 bytes give 25.0.
    if (total <= 0) return 0;
    return static_cast<double>(GetCurrentFileSize(id)) * 100.0 / static_cast<double>(total);
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "Error in GetDownloadedPercentage. %s", LogEscape(e.what()).c_str());
    return 0;
  }
}

int DownloadManager::GetTaskCount() {
  std::lock_guard lock(queue_mutex_);
  // A task is never in both containers, so nothing is counted twice: 3 waiting and 2 downloading
  // give 5.
  return static_cast<int>(waiting_.size() + downloading_.size());
}

int DownloadManager::GetRemainingIds(std::vector<int>& ids) {
  std::lock_guard lock(queue_mutex_);
  ids = downloading_;
  for (const auto& [key, task] : waiting_) ids.push_back(task.iId);
  return static_cast<int>(ids.size());
}

int DownloadManager::CountIdsWithStatus(int status, std::vector<int>& ids) {
  ids.clear();
  std::lock_guard lock(queue_mutex_);
  for (const auto& [id, task] : tasks_) {
    // Reads tasks_, where a result appears as soon as it is reported, so an id can briefly be
    // listed as both completed and downloading.
    if (task.iStatus == status) ids.push_back(id);
  }
  return static_cast<int>(ids.size());
}

int DownloadManager::GetCompletedIds(std::vector<int>& ids) { return CountIdsWithStatus(kDownloadDone, ids); }

int DownloadManager::GetErroredIds(std::vector<int>& ids) { return CountIdsWithStatus(kDownloadFailed, ids); }

int DownloadManager::GetWaitingIds(std::vector<int>& ids) {
  ids.clear();
  std::lock_guard lock(queue_mutex_);
  for (const auto& [key, task] : waiting_) ids.push_back(task.iId);
  return static_cast<int>(ids.size());
}

int DownloadManager::GetDownloadingIds(std::vector<int>& ids) {
  std::lock_guard lock(queue_mutex_);
  ids = downloading_;
  return static_cast<int>(ids.size());
}

int DownloadManager::GetAllIds(std::vector<int>& ids) {
  ids.clear();
  std::lock_guard lock(queue_mutex_);
  for (const auto& [id, task] : tasks_) ids.push_back(id);
  return static_cast<int>(ids.size());
}

void DownloadManager::AppendIdList(JsonArray& out, const std::string& name, const std::vector<int>& ids) {
  JsonArray list;
  for (int id : ids) list.AddInt(id);
  // Ids 4 and 7 under the name "Waiting" become {"Waiting": {"taskid": [4, 7], "count": 2}}, built
  // from the inside out.
  JsonObject entry;
  entry.Set("taskid", list);
  entry.SetInt("count", static_cast<int>(ids.size()));
  JsonObject named;
  named.Set(name, entry);
  out.Add(named);
}

bool DownloadManager::GetStatus(JsonObject& out) {
  using Lister = int (DownloadManager::*)(std::vector<int>&);
  // The table's order is the order of the output. Calls through these member pointers are still
  // virtual, so a subclass's override is used.
  static constexpr std::pair<const char*, Lister> kLists[] = {
      {"Total", &DownloadManager::GetAllIds},         {"Downloading", &DownloadManager::GetDownloadingIds},
      {"Waiting", &DownloadManager::GetWaitingIds},     {"Remaining", &DownloadManager::GetRemainingIds},
      {"Completed", &DownloadManager::GetCompletedIds}, {"Errored", &DownloadManager::GetErroredIds},
  };
  try {
    JsonArray lists;
    // Each lister locks on its own, so the lists are separate snapshots and their counts need not
    // add up while workers run.
    for (const auto& [name, list] : kLists) {
      std::vector<int> ids;
      (this->*list)(ids);
      AppendIdList(lists, name, ids);
    }
    out.Set("Task", lists);
    return true;
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "[%s] Error: %s", "LURNA::DownloadManager::GetStatus", LogEscape(e.what()).c_str());
    return false;
  }
}

void DownloadManager::RemoveAllTempFiles(const std::string& folder, bool recursive) {
  try {
    // The prefix must stay the same as the one PrepareDownloadTask puts into iTempName. The queue
    // is not consulted, so hidden files of running downloads match too.
    RemoveDirectoryFiles(folder, ".lu_tmp_", "", recursive);
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "[%s] Error: %s", "LURNA::DownloadManager::RemoveAllTempFiles", LogEscape(e.what()).c_str());
  }
}

}  // namespace LURNA
