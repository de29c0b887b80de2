#include "transfer/upload_manager.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/json_array.h"
#include "foundation/log_escape.h"
#include "foundation/logger.h"
#include "foundation/no_destructor.h"
#include "foundation/thread_func.h"

namespace LURNA {
namespace {

bool IsRunningStatus(int status) { return status == kUploadUploading || status == kUploadVerifying; }

// The text of the exception being handled.
std::string CurrentExceptionText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

bool IsEndStatus(int status) { return status == kUploadError || status == kUploadComplete || status == kUploadAbort; }

}  // namespace

// Drives one task at a time through its start, progress and end, one step
// per tick (every 100 ms). Without a task to drive (or without a delegate)
// it waits until the manager wakes it.
class UploadManager::UploadWorker : public ThreadFunc {
 public:
  explicit UploadWorker(UploadManager* manager) : manager_(manager) {}

  // A stopped worker lets its task go, so that a restarted manager can run it.
  void OnStop() override { Drop(); }

  void DoTask() override {
    try {
      Tick();
    } catch (const std::exception& e) {
      LU_LOG(ERROR, "[UploadManager] upload worker error (task %d): %s", current_id_, LogEscape(e.what()).c_str());
    } catch (...) {
      LU_LOG(ERROR, "[UploadManager] upload worker error (task %d): unknown exception", current_id_);
    }
  }

 private:
  using Clock = std::chrono::steady_clock;

  void Tick() {
    UploadManagerDelegate* delegate = manager_->delegate();
    if (delegate == nullptr) {
      SetNextPause(kUntilWoken);
      return;
    }
    if (!current_) {
      int id = 0;
      if (manager_->queue_.Empty() || !manager_->queue_.Pop(id)) {
        SetNextPause(kUntilWoken);
        return;
      }
      // Null when the task was removed while it waited, or another worker
      // drives it.
      current_ = manager_->Claim(id);
      if (!current_) return;
      current_id_ = id;
      last_report_.reset();
    }
    const int status = current_->GetStatus();
    switch (status) {
      case kUploadPending:
        StartCurrent(*delegate);
        break;
      case kUploadUploading:
      case kUploadVerifying:
        ReportProgress(*delegate);
        break;
      case kUploadError:
        Report([&] { delegate->OnUploadError(current_id_); });
        Finish();
        break;
      case kUploadComplete:
        Report([&] { delegate->OnUploadCompleted(current_id_); });
        Finish();
        break;
      case kUploadAbort:
        Finish();
        break;
      default:
        LU_LOG(WARN, "unhandled status: %d", status);
        break;
    }
  }

  // Runs a delegate call about the current task unless it was removed;
  // false when it was not run.
  template <typename Call>
  bool Report(const Call& call) {
    if (!manager_->BeginReport(current_id_, current_)) return false;
    try {
      call();
    } catch (...) {
      manager_->EndReport(current_);
      throw;
    }
    manager_->EndReport(current_);
    return true;
  }

  void StartCurrent(UploadManagerDelegate& delegate) {
    bool prepared = false;
    try {
      prepared = Report([&] { delegate.OnUploadPrepare(current_id_); });
    } catch (...) {
      // Preparing again on the next tick would fail the same way, ten
      // times a second: this attempt ends (status 5), and whoever queued
      // the task decides about another one.
      LU_LOG(ERROR, "[UploadManager] preparing task %d failed: %s", current_id_,
             LogEscape(CurrentExceptionText()).c_str());
      current_->SetStatus(kUploadAbort);
      return;
    }
    if (!prepared || !manager_->Holds(current_id_, current_)) {
      LU_LOG(VERBOSE, "[UploadManager] task %d was removed before its start", current_id_);
      Drop();
      return;
    }
    current_->SetStatus(kUploadUploading);
    if (!current_->Start()) {
      // Reported as an error on the next tick, and not started again.
      current_->SetStatus(kUploadError);
      return;
    }
    // A removal that came while the upload was being started did not see it
    // running, so it is aborted here.
    if (!manager_->Holds(current_id_, current_)) current_->Abort();
  }

  void ReportProgress(UploadManagerDelegate& delegate) {
    current_->UpdateProgress(0);
    const Clock::time_point now = Clock::now();
    if (last_report_ && now - *last_report_ < manager_->ProgressInterval()) return;
    last_report_ = now;
    const UploadProgress progress = current_->GetProgress();
    Report([&] { delegate.OnUploadProgress(current_id_, &progress); });
  }

  void Finish() {
    manager_->Retire(current_id_, current_);
    Drop();
  }

  void Drop() {
    if (current_) manager_->Release(current_);
    current_id_ = 0;
    current_.reset();
  }

  UploadManager* manager_;
  // Only this worker's thread touches these.
  int current_id_ = 0;
  std::shared_ptr<UploadTask> current_;
  std::optional<Clock::time_point> last_report_;  // of the current task
};

UploadManager& UploadManager::Instance() {
  static NoDestructor<UploadManager> instance{PrivateKey{}};
  return *instance;
}

std::unique_ptr<UploadManager> UploadManager::CreateForTest() { return std::make_unique<UploadManager>(PrivateKey{}); }

UploadManager::UploadManager(PrivateKey) {}

UploadManager::~UploadManager() { Stop(); }

bool UploadManager::Start(int workers) {
  std::lock_guard lock(lifecycle_mutex_);
  if (started_) return true;
  workers_ = std::make_unique<ThreadGroup>();
  std::vector<std::shared_ptr<ThreadFunc>> wakeable;
  for (int i = 0; i < workers; ++i) {
    auto worker = std::make_shared<UploadWorker>(this);
    workers_->CreateNamedThread("upload " + std::to_string(i + 1), worker);
    wakeable.push_back(std::move(worker));
  }
  {
    std::lock_guard wake_lock(wake_mutex_);
    wakeable_ = std::move(wakeable);
  }
  workers_->StartAll();
  worker_count_ = static_cast<int>(workers_->Size());
  started_ = true;
  return true;
}

void UploadManager::Stop() {
  std::lock_guard lock(lifecycle_mutex_);
  if (workers_) {
    workers_->StopAll();
    workers_.reset();
  }
  {
    std::lock_guard wake_lock(wake_mutex_);
    wakeable_.clear();
  }
  worker_count_ = 0;
  started_ = false;

  // Nobody would report these any more, and their threads must not outlive
  // the daemon's shutdown.
  std::vector<std::shared_ptr<UploadTask>> running;
  {
    std::lock_guard map_lock(map_mutex_);
    for (const auto& [id, task] : tasks_) {
      if (IsRunningStatus(task->GetStatus())) running.push_back(task);
    }
  }
  for (const auto& task : running) task->Abort();
}

int UploadManager::AddTask(std::shared_ptr<UploadTask> task) {
  if (!task) return -1;
  const int id = task->GetId();
  if (id <= 0) {
    LU_LOG(ERROR, "[UploadManager::AddTask] invalid taskId: %d", id);
    return -1;
  }
  std::lock_guard lock(map_mutex_);
  if (tasks_.count(id) != 0) {
    LU_LOG(EXTRAVERBOSE, "[UploadManger::AddTask] task %d already added!", id);
    return id;
  }
  task->SetStatus(kUploadPending);
  tasks_[id] = std::move(task);
  if (!queue_.Push(id)) LU_LOG(WARN, "[UploadManager::AddTask] queue full, task %d waits without a worker", id);
  WakeWorkers();
  return id;
}

bool UploadManager::RestartTask(int id) {
  std::lock_guard lock(map_mutex_);
  auto it = tasks_.find(id);
  if (it == tasks_.end() || it->second->GetStatus() != kUploadAbort) return false;
  LU_LOG(VERBOSE, "[UploadManager::RestartTask] taskId: %d", id);
  it->second->SetStatus(kUploadPending);
  if (!queue_.Push(id)) LU_LOG(WARN, "[UploadManager::RestartTask] queue full, task %d waits without a worker", id);
  WakeWorkers();
  return true;
}

void UploadManager::SetDelegate(UploadManagerDelegate* delegate) {
  delegate_ = delegate;
  WakeWorkers();
}

void UploadManager::WakeWorkers() {
  std::lock_guard lock(wake_mutex_);
  for (const auto& worker : wakeable_) worker->Wake();
}

std::shared_ptr<UploadTask> UploadManager::GetTask(int id) {
  std::lock_guard lock(map_mutex_);
  auto it = tasks_.find(id);
  return it == tasks_.end() ? nullptr : it->second;
}

bool UploadManager::Holds(int id, const std::shared_ptr<UploadTask>& task) {
  std::lock_guard lock(map_mutex_);
  auto it = tasks_.find(id);
  return it != tasks_.end() && it->second == task;
}

std::shared_ptr<UploadTask> UploadManager::Claim(int id) {
  std::lock_guard lock(map_mutex_);
  auto it = tasks_.find(id);
  if (it == tasks_.end()) return nullptr;
  // An id queued twice (a restart, or a removal and a new task) must not
  // give a task a second worker.
  if (!claimed_.insert(it->second.get()).second) {
    LU_LOG(VERBOSE, "[UploadManager] current uploading task already started!");
    return nullptr;
  }
  return it->second;
}

void UploadManager::Release(const std::shared_ptr<UploadTask>& task) {
  std::lock_guard lock(map_mutex_);
  claimed_.erase(task.get());
}

bool UploadManager::BeginReport(int id, const std::shared_ptr<UploadTask>& task) {
  std::lock_guard lock(map_mutex_);
  auto it = tasks_.find(id);
  if (it == tasks_.end() || it->second != task || removing_.count(task.get()) != 0) return false;
  reporting_[task.get()] = std::this_thread::get_id();
  return true;
}

void UploadManager::EndReport(const std::shared_ptr<UploadTask>& task) {
  {
    std::lock_guard lock(map_mutex_);
    reporting_.erase(task.get());
  }
  report_done_.notify_all();
}

void UploadManager::WaitForReportsLocked(std::unique_lock<std::mutex>& lock, const UploadTask* task) {
  const bool done = report_done_.wait_for(lock, kReportWait, [&] {
    auto it = reporting_.find(task);
    return it == reporting_.end() || it->second == std::this_thread::get_id();
  });
  // Two reports removing each other's tasks would wait for ever; go on.
  if (!done) LU_LOG(WARN, "[UploadManager] a report about task %d is still running", task->GetId());
}

void UploadManager::RemoveTask(int id) {
  if (id <= 0) return;
  std::shared_ptr<UploadTask> task;
  {
    std::unique_lock lock(map_mutex_);
    auto it = tasks_.find(id);
    if (it == tasks_.end()) {
      ForgetLocked(id);
      return;
    }
    task = it->second;
    // Another removal is under way.
    if (!removing_.insert(task.get()).second) return;
    // From here no worker reports about the task; one under way ends first,
    // so the delegate hears nothing about it after "cancelled".
    WaitForReportsLocked(lock, task.get());
  }
  if (UploadManagerDelegate* delegate = this->delegate()) delegate->OnUploadCancelled(task);
  {
    std::lock_guard lock(map_mutex_);
    auto it = tasks_.find(id);
    if (it != tasks_.end() && it->second == task) tasks_.erase(it);
    removing_.erase(task.get());
  }
  if (IsRunningStatus(task->GetStatus())) task->Abort();
  if (UploadManagerDelegate* delegate = this->delegate()) delegate->OnUploadRemoved(id);
}

void UploadManager::RemoveAllTasks() {
  std::vector<int> ids;
  {
    std::lock_guard lock(map_mutex_);
    for (const auto& [id, task] : tasks_) ids.push_back(id);
  }
  for (int id : ids) RemoveTask(id);
}

void UploadManager::Retire(int id, const std::shared_ptr<UploadTask>& task) {
  std::lock_guard lock(map_mutex_);
  auto it = tasks_.find(id);
  // A task being removed leaves through the removal, not into the history.
  if (it == tasks_.end() || it->second != task || removing_.count(task.get()) != 0) return;
  const int status = task->GetStatus();
  if (!IsEndStatus(status)) return;
  tasks_.erase(it);
  EndedTask ended;
  ended.id = id;
  task->ToJson(ended.json);
  RememberLocked(std::move(ended));
}

void UploadManager::RememberLocked(EndedTask ended) {
  ForgetLocked(ended.id);
  history_.push_back(std::move(ended));
  while (history_.size() > kHistorySize) history_.pop_front();
}

void UploadManager::ForgetLocked(int id) {
  std::erase_if(history_, [id](const EndedTask& ended) { return ended.id == id; });
}

void UploadManager::GetStatus(JsonObject& out) {
  std::vector<std::pair<int, JsonObject>> entries;
  unsigned uploading = 0;
  std::lock_guard lock(map_mutex_);
  for (const auto& [id, task] : tasks_) {
    if (IsRunningStatus(task->GetStatus())) ++uploading;
    JsonObject entry;
    task->ToJson(entry);
    entries.emplace_back(id, entry);
  }
  for (const EndedTask& ended : history_) {
    if (tasks_.count(ended.id) != 0) continue;
    // A copy: the answer leaves this lock.
    JsonObject entry;
    entry.Merge(ended.json);
    entries.emplace_back(ended.id, entry);
  }
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  JsonArray list;
  for (const auto& [id, entry] : entries) list.Add(entry);
  out.SetUInt("uploading", uploading);
  out.SetUInt("queued", static_cast<unsigned>(queue_.Size()));
  out.SetInt("workers", worker_count_);
  out.Set("tasks", list);
}

}  // namespace LURNA
