#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "LuNetwork/download_task.h"
#include "LuNetwork/http_client.h"
#include "foundation/json.h"
#include "foundation/thread_group.h"
#include "transfer/download_task_files.h"

namespace LURNA {

// Status codes of a download task (DownloadTask::iStatus).
enum DownloadStatus : int {
  kDownloadNew = 100,          // never queued
  kDownloadWaiting = 105,      // in the waiting queue
  kDownloadRunning = 106,      // a worker fetches it
  kDownloadDone = 101,         // the target file is in place
  kDownloadFailed = 102,       // the fetch failed (not retried)
};

// A queue of file downloads served by kWorkerCount workers. AddTask prepares
// a task's paths, decides whether its address needs fetching at all (an
// address already queued is fetched again, replacing its file, only when the
// server reports a different or no modification time) and queues it by priority (highest first,
// equal priorities in arrival order). Each worker fetches one task at a time
// with HttpClient::DownloadBlock, resuming a ".lu_tmp_" file left by an
// earlier attempt; a task whose address or target file another worker is
// fetching waits. With restore, the task files (DownloadTaskFiles) record
// what was queued and what finished, and the next start queues again what
// never finished.
//
// Only http:// and https:// addresses are fetched. A finished task is
// reported to the status callback once; the newest kFinishedTaskLimit
// finished tasks stay visible (GetTask, id lists), older ones leave the task
// map and the address cache. FetchUrl keeps its bodies in a cache of its own
// (the newest kFetchCacheLimit addresses); a failed request is not cached.
//
// Thread-safe. queue_mutex_ guards the tasks, the queue, the downloading
// list and both caches; callback_mutex_ only the status callback, which is
// called on a worker thread with neither mutex held and gets a pointer to a
// copy of the task. No network request or file write happens under
// queue_mutex_. Initialize and Shutdown are serialised by lifecycle_mutex_.
class DownloadManager {
 public:
  using StatusCallback = std::function<void(const DownloadTask* task, int userData)>;

  static constexpr int kWorkerCount = 8;
  // A worker's pause before it looks at the queue, and its loop's interval
  // after each look: an idle worker looks every 300 ms.
  static constexpr std::chrono::milliseconds kWorkerPause{200};
  static constexpr std::chrono::milliseconds kWorkerInterval{100};
  static constexpr size_t kFinishedTaskLimit = 1000;
  static constexpr size_t kFetchCacheLimit = 1000;

  // The process-wide manager, built on first use.
  static DownloadManager& Instance();
  // A manager of its own, for tests.
  [[nodiscard]] static std::unique_ptr<DownloadManager> CreateForTest();

  // Stops the workers.
  virtual ~DownloadManager();
  DownloadManager(const DownloadManager&) = delete;
  DownloadManager& operator=(const DownloadManager&) = delete;

  // Starts the HTTP client and the workers when not started; with restore
  // (at that start) the task files are used and their unfinished tasks are
  // queued again. Returns whether the manager runs.
  virtual bool Initialize(bool restore);
  // False when not started; else the callback replaces the previous one.
  virtual bool SetCallback(StatusCallback callback, int userData);
  // Stops the workers (each ends its current download), drops the HTTP
  // client and stops writing the task files. Tasks, queue and caches stay.
  virtual void Shutdown();
  // {"Task": [{"Total": {"taskid": [...], "count": n}}, "Downloading",
  // "Waiting", "Remaining", "Completed", "Errored"]}.
  virtual bool GetStatus(JsonObject& out);
  // The body of a GET of `url` (from the fetch cache when it is there);
  // false before Initialize, for an address that is not http(s), and when
  // the request fails (nothing cached then).
  virtual bool FetchUrl(const std::string& url, std::string& body);
  virtual bool GetRemoteFileInfo(DownloadTask& task, RemoteFileInfo& info);
  virtual bool GetRemoteUrlInfo(const std::string& url, RemoteFileInfo& info);
  virtual bool Head(const std::string& url, std::string& headers);
  virtual bool GetTask(int id, DownloadTask& out);
  // The known task with the lowest id whose address is exactly `url`.
  virtual bool FindTaskByUrl(const std::string& url, DownloadTask& out);
  virtual bool IsIdle();
  virtual bool IsTaskDone(int id);
  // Bytes on disk so far (hidden file, else target); 0 when unknown.
  virtual int64_t GetCurrentFileSize(int id);
  // The announced size; -1 for an unknown id.
  virtual int64_t GetRemoteFileSize(int id);
  virtual double GetDownloadedPercentage(int id);
  // Queues the task (prepared first) and returns its new id; returns the id
  // of the known task when the address needs no new download, and 0 (or the
  // task's previous iId) when nothing was queued: not started, iSkip (the
  // task only comes back prepared), an address that is not http(s), or no
  // answer to the information request. iForce queues without asking the
  // server; iReuseCached takes a known task of the address as it is.
  virtual int AddTask(DownloadTask& task);
  // Waiting plus downloading tasks.
  virtual int GetTaskCount();
  // Each clears `ids` first and returns its new size.
  virtual int GetRemainingIds(std::vector<int>& ids);   // downloading, then waiting in serving order
  virtual int GetCompletedIds(std::vector<int>& ids);   // status 101, ascending
  virtual int GetWaitingIds(std::vector<int>& ids);     // serving order
  virtual int GetDownloadingIds(std::vector<int>& ids);  // in the order they started
  virtual int GetErroredIds(std::vector<int>& ids);     // status 102, ascending
  virtual int GetAllIds(std::vector<int>& ids);         // ascending
  // Appends {name: {"taskid": [ids...], "count": n}}.
  virtual void AppendIdList(JsonArray& out, const std::string& name, const std::vector<int>& ids);
  // Gives the task the next id and status 105 and queues it without any
  // check of the address's history; 0 when not started or not http(s).
  virtual int QueueTask(DownloadTask& task);
  // Fills the folder ("" or "." -> the current folder), the file name (the
  // address's file name, else a unique "lu_....dat"; reduced to a base
  // name), iTempName and iTargetPath.
  virtual void PrepareDownloadTask(DownloadTask& task);

  // Removes the hidden ".lu_tmp_" files of downloads in `folder`.
  static void RemoveAllTempFiles(const std::string& folder, bool recursive);
  // Whether the address is one the manager fetches (http:// or https://).
  [[nodiscard]] static bool IsDownloadableUrl(const std::string& url);

  // The task files this manager writes (used while started with restore).
  DownloadTaskFiles& TaskFiles() { return task_files_; }
  [[nodiscard]] bool IsStarted() const { return started_.load(); }

  // Set before Initialize: workers take them when they start.
  void SetWorkerPauseForTest(std::chrono::milliseconds pause) { worker_pause_ms_ = pause.count(); }
  void SetWorkerIntervalForTest(std::chrono::milliseconds interval) { worker_interval_ms_ = interval.count(); }
  void SetFinishedTaskLimitForTest(size_t limit) { finished_limit_ = limit; }
  // How often an idle worker looks at the queue: its pause plus its interval.
  [[nodiscard]] std::chrono::milliseconds WorkerCadenceForTest() const {
    return std::chrono::milliseconds(worker_pause_ms_.load() + worker_interval_ms_.load());
  }

 private:
  class DownloadTaskWorker;
  template <typename T>
  friend class NoDestructor;

  DownloadManager() = default;

  // Serving order: higher priority first, then earlier arrival.
  struct QueueKey {
    int priority = 0;
    uint64_t sequence = 0;
    bool operator<(const QueueKey& other) const {
      if (priority != other.priority) return priority > other.priority;
      return sequence < other.sequence;
    }
  };

  // The HttpClient done callback: records the result and reports it.
  static void OnDownloadDone(const int* id_and_result, void* owner);
  // Sets the status of a task still marked downloading and tells the
  // status callback; nothing for a task already reported.
  void ReportFinished(int id, int result);
  // One pass of a worker: takes the next task that no other worker's
  // download conflicts with, fetches it and records the outcome.
  void RunOneTask();
  void Restore();
  // Before a known address is fetched anew: removes a stale hidden file and
  // moves the old target to a hidden ".lu_old_" name (returned; "" when
  // there was none). Afterwards the old copy goes, or comes back when the
  // new one did not arrive.
  [[nodiscard]] static std::string SetAsideOldCopy(const DownloadTask& task);
  static void RestoreOrDropOldCopy(const DownloadTask& task, const std::string& old_copy, int result);
  [[nodiscard]] std::shared_ptr<HttpClient> Client();
  // Queues a prepared task; the address cache records it when `cache`.
  int QueueLocked(DownloadTask& task, bool cache);
  [[nodiscard]] bool ConflictsLocked(const DownloadTask& task) const;
  void ForgetOldFinishedLocked();
  [[nodiscard]] int CountIdsWithStatus(int status, std::vector<int>& ids);

  std::atomic<bool> started_{false};
  std::atomic<int64_t> worker_pause_ms_{kWorkerPause.count()};
  std::atomic<int64_t> worker_interval_ms_{kWorkerInterval.count()};
  std::atomic<size_t> finished_limit_{kFinishedTaskLimit};
  DownloadTaskFiles task_files_;  // thread-safe on its own

  std::mutex callback_mutex_;
  StatusCallback callback_;  // guarded by callback_mutex_
  int user_data_ = 0;        // guarded by callback_mutex_

  std::mutex queue_mutex_;
  std::shared_ptr<HttpClient> client_;               // guarded by queue_mutex_; set while started
  int last_id_ = 0;                                  // guarded by queue_mutex_
  uint64_t next_sequence_ = 0;                       // guarded by queue_mutex_
  std::map<int, DownloadTask> tasks_;                // guarded by queue_mutex_
  std::map<QueueKey, DownloadTask> waiting_;         // guarded by queue_mutex_
  std::vector<int> downloading_;                     // guarded by queue_mutex_; in start order
  std::deque<int> finished_;                         // guarded by queue_mutex_; oldest first
  std::set<int> refresh_;                            // guarded by queue_mutex_; ids to fetch anew
  std::map<std::string, std::string> path_cache_;    // guarded by queue_mutex_; address -> target path
  std::map<std::string, std::string> fetch_cache_;   // guarded by queue_mutex_; address -> body
  std::deque<std::string> fetch_order_;              // guarded by queue_mutex_; oldest first

  // Initialize and Shutdown, one at a time. Declared last: the workers end
  // before anything they use goes away.
  std::mutex lifecycle_mutex_;
  std::unique_ptr<ThreadGroup> workers_;  // guarded by lifecycle_mutex_
};

// Queues (when `addTask` and the file is not there yet) a download of `url`
// into `folder` under the address's cache file name through the
// process-wide manager; the local path, or "" when it could not be queued.
std::string DownloadUrlToFolder(const std::string& folder, const std::string& url, bool addTask);
// DownloadUrlToFolder into the cache sub-folder `subFolder` of application `name`.
std::string DownloadUrlToCacheFolder(const std::string& name, const std::string& subFolder, const std::string& url,
                                     bool addTask);

}  // namespace LURNA
