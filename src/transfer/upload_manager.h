#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "foundation/bounded_queue.h"
#include "foundation/json_object.h"
#include "foundation/thread_func.h"
#include "foundation/thread_group.h"
#include "transfer/upload_manager_delegate.h"
#include "transfer/upload_task.h"

namespace LURNA {

// Schedules the daemon's uploads: holds the tasks by id, queues the ids that
// wait for a start and runs a fixed number of upload workers. A worker takes
// one task at a time: asks the delegate to prepare it, starts it, reports its
// progress (about every kProgressInterval), then its completion or error, and
// takes the next id. Without a delegate the workers take no task.
//
// A task leaves the manager when it is removed, or when it ended (complete,
// error, abort) and its worker has told the delegate; the last kHistorySize
// ended tasks still show in GetStatus.
//
// Idle workers (no task, or no delegate) wait until AddTask, RestartTask
// or SetDelegate wakes them; a worker with a task ticks every 100 ms.
//
// Thread-safe. Lock order: the map mutex before the queue's own mutex, a
// task's own mutex and the wake mutex; no delegate operation and no wait for an upload
// happens while the map mutex is held. The delegate is borrowed and must stay
// valid while workers run.
class UploadManager {
  struct PrivateKey {
    explicit PrivateKey() = default;
  };

 public:
  static constexpr std::chrono::milliseconds kProgressInterval{5000};
  static constexpr size_t kHistorySize = 100;
  // How long a removal waits for a delegate call about the task in flight.
  static constexpr std::chrono::seconds kReportWait{30};

  // The process-wide manager, built on first use and never destroyed.
  static UploadManager& Instance();
  // A manager of its own, for tests.
  [[nodiscard]] static std::unique_ptr<UploadManager> CreateForTest();

  explicit UploadManager(PrivateKey);
  // Stops the workers and aborts the running uploads.
  ~UploadManager();
  UploadManager(const UploadManager&) = delete;
  UploadManager& operator=(const UploadManager&) = delete;

  // Starts `workers` upload workers (0 starts none); true, also when the
  // manager already runs (then nothing changes).
  bool Start(int workers);
  // Stops the workers (each finishes its current tick), then aborts every
  // running upload and waits for it. Tasks and queue stay.
  void Stop();

  // Also wakes the workers, which wait without a delegate.
  void SetDelegate(UploadManagerDelegate* delegate);

  // Queues the task in status 1 and returns its id; the id of a task already
  // held is returned and the new task is not stored; -1 for a null task or an
  // id <= 0.
  int AddTask(std::shared_ptr<UploadTask> task);
  // Queues a held task in status 5 (abort) again in status 1; false for any
  // other task.
  bool RestartTask(int id);
  // The held task, or null.
  [[nodiscard]] std::shared_ptr<UploadTask> GetTask(int id);
  // Stops the workers' delegate calls about the task (waiting for one in
  // flight, unless called from inside it), tells the delegate
  // (OnUploadCancelled), takes the task out, aborts its upload and waits for
  // it to end, then tells the delegate again (OnUploadRemoved). No worker's
  // delegate call about the task comes after "cancelled". An id that only
  // the history knows leaves the history.
  void RemoveTask(int id);
  void RemoveAllTasks();
  // "uploading" (tasks in status 2 or 6), "queued" (ids waiting), "workers"
  // and "tasks" (each task's ToJson, held and recently ended, by id).
  void GetStatus(JsonObject& out);

  void SetProgressIntervalForTest(std::chrono::milliseconds interval) { progress_interval_ms_ = interval.count(); }

 private:
  class UploadWorker;

  // What GetStatus still shows of an ended task: its ToJson when it ended.
  struct EndedTask {
    int id = 0;
    JsonObject json;
  };

  [[nodiscard]] UploadManagerDelegate* delegate() const { return delegate_; }
  [[nodiscard]] std::chrono::milliseconds ProgressInterval() const {
    return std::chrono::milliseconds(progress_interval_ms_.load());
  }
  // Whether the map holds exactly this task under `id`.
  [[nodiscard]] bool Holds(int id, const std::shared_ptr<UploadTask>& task);
  // The task for a worker to drive; null when the map has no such id or a
  // worker drives the task already. Release ends the claim.
  [[nodiscard]] std::shared_ptr<UploadTask> Claim(int id);
  void Release(const std::shared_ptr<UploadTask>& task);
  // A worker's delegate call about a task it drives: BeginReport is false
  // (and nothing may be called) once the task was removed; EndReport ends
  // the call and wakes a removal waiting for it.
  [[nodiscard]] bool BeginReport(int id, const std::shared_ptr<UploadTask>& task);
  void EndReport(const std::shared_ptr<UploadTask>& task);
  // Waits until no worker reports about `task`; returns at once when the
  // reporting thread is the caller (a removal from inside the report).
  void WaitForReportsLocked(std::unique_lock<std::mutex>& lock, const UploadTask* task);
  // Takes an ended task out of the map into the history, unless it was
  // removed or restarted meanwhile.
  void Retire(int id, const std::shared_ptr<UploadTask>& task);
  void RememberLocked(EndedTask ended);
  // Ends the wait of workers that had nothing to do.
  void WakeWorkers();
  void ForgetLocked(int id);

  std::atomic<UploadManagerDelegate*> delegate_{nullptr};
  std::atomic<int64_t> progress_interval_ms_{kProgressInterval.count()};
  std::atomic<int> worker_count_{0};
  BoundedQueue<int> queue_;  // ids waiting for a worker

  // Start and Stop, one at a time.
  std::mutex lifecycle_mutex_;
  bool started_ = false;                  // guarded by lifecycle_mutex_
  std::unique_ptr<ThreadGroup> workers_;  // guarded by lifecycle_mutex_

  // The running workers, for WakeWorkers; a leaf lock.
  std::mutex wake_mutex_;
  std::vector<std::shared_ptr<ThreadFunc>> wakeable_;  // guarded by wake_mutex_

  std::mutex map_mutex_;
  std::map<int, std::shared_ptr<UploadTask>> tasks_;  // guarded by map_mutex_
  std::deque<EndedTask> history_;                     // guarded by map_mutex_; oldest first
  std::set<const UploadTask*> claimed_;               // guarded by map_mutex_; driven by a worker
  // The thread of each delegate call in flight, by task; guarded by map_mutex_.
  std::map<const UploadTask*, std::thread::id> reporting_;
  std::set<const UploadTask*> removing_;  // guarded by map_mutex_; no reports about these
  std::condition_variable report_done_;  // with map_mutex_
};

}  // namespace LURNA
