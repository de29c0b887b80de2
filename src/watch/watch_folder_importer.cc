// The importer's life: the instance, start and stop, the sink forwarders.
#include "watch/watch_folder_importer.h"

#include <algorithm>
#include <set>

#include "foundation/log_escape.h"
#include "foundation/logger.h"
#include "foundation/no_destructor.h"
#include "foundation/time_utils.h"
#include "watch/import_dummy.h"
#include "watch/watch_folder_linux.h"
#include "watch/watch_folder_workers.h"

namespace LURNA {
namespace {

// How long Shutdown waits for first scans and operations, which end at
// their next step.
constexpr auto kFirstScanWait = std::chrono::seconds(10);

}  // namespace

WatchFolderImporter& WatchFolderImporter::GetInstance() {
  static NoDestructor<WatchFolderImporter> instance;
  return *instance;
}

WatchFolderImporter::WatchFolderImporter(WallClock wall, SteadyClock steady)
    // A test's clock moves in jumps: the processor then runs when it moves.
    : clock_(std::move(wall)), pause_clock_(std::move(steady)), early_passes_(pause_clock_.IsReal()) {}

WatchFolderImporter::~WatchFolderImporter() {
  Shutdown();
  std::unique_lock lock(scans_mutex_);
  scans_done_.wait(lock, [this] { return tracked_running_ == 0; });
}

WatchFolderImporter::Activity::Activity(WatchFolderImporter& importer) : importer_(importer) {
  {
    std::lock_guard control(importer_.control_mutex_);
    if (importer_.state_ != RunState::kRunning || !importer_.watcher_) return;
    watcher_ = importer_.watcher_;
    generation_ = importer_.generation_.load();
  }
  std::lock_guard lock(importer_.scans_mutex_);
  ++importer_.tracked_running_;
}

WatchFolderImporter::Activity::~Activity() {
  if (!watcher_) return;
  std::lock_guard lock(importer_.scans_mutex_);
  --importer_.tracked_running_;
  importer_.scans_done_.notify_all();
}

std::shared_ptr<IWatchFolder> WatchFolderImporter::Watcher() {
  std::lock_guard control(control_mutex_);
  return state_ == RunState::kRunning ? watcher_ : nullptr;
}

bool WatchFolderImporter::Init(ImportInterface* sink, WatchFolderCallback listener, void* listenerContext) {
  {
    std::unique_lock control(control_mutex_);
    control_cv_.wait(control, [this] { return state_ != RunState::kStopping; });
    if (state_ == RunState::kRunning) return true;
    if (sink != nullptr) sink_.store(sink);
    if (Sink() == nullptr) sink_.store(&ImportDummy::Default());

    listener_ = listener;
    listener_context_ = listenerContext;
    auto watcher = std::make_shared<CWatchFolder_Linux>();
    if (!watcher->Init(&WatchFolderImporter::WatchCallback, this)) {
      LU_LOG(ERROR, "[WatchFolderImporter] cannot start: no file-system watcher");
      return false;
    }
    std::set<std::string> excluded;
    watcher->GetExcludedPaths(excluded);
    {
      std::lock_guard lock(folder_mutex_);
      excluded_paths_ = std::move(excluded);
    }
    watcher_ = std::move(watcher);
    state_ = RunState::kRunning;
    initialised_.store(true);

    // Workers of an earlier start were removed by Shutdown: exactly one of each runs.
    if (processor_group_.Size() == 0) {
      Thread* thread = processor_group_.CreateNamedThread("import cache", std::make_shared<CacheProcessor>(this));
      if (thread != nullptr) thread->Start();
    }
    if (rescanner_group_.Size() == 0) {
      Thread* thread = rescanner_group_.CreateNamedThread("rescanner", std::make_shared<ScanWorker>(this));
      if (thread != nullptr) thread->Start();
    }
  }
  // Outside control_mutex_: the folders' trees are watched one by one, and a
  // logout meanwhile ends the loading at the next folder.
  const Activity activity(*this);
  if (activity) LoadWatchFolders(activity);
  return true;
}

void WatchFolderImporter::Shutdown() {
  std::shared_ptr<IWatchFolder> watcher;
  std::vector<std::shared_ptr<Thread>> threads;
  {
    std::unique_lock control(control_mutex_);
    control_cv_.wait(control, [this] { return state_ != RunState::kStopping; });
    if (state_ != RunState::kRunning) return;
    state_ = RunState::kStopping;
    stopping_.store(true);
    // Walks and operations of this start end at their next step.
    generation_.fetch_add(1);
    watcher = watcher_;
    for (ThreadGroup* group : {&scan_once_group_, &rescanner_group_, &processor_group_}) {
      std::vector<std::shared_ptr<Thread>> members;
      group->GetThreads(members);
      for (const auto& thread : members) group->RemoveById(thread->Id());
      threads.insert(threads.end(), members.begin(), members.end());
    }
  }
  {
    // A walk waiting for room in the cache sees the stop at once.
    std::lock_guard cache(cache_mutex_);
    cache_room_cv_.notify_all();
  }
  try {
    // First, so that a tree's watch set-up in progress ends at its next
    // directory and no report arrives any more.
    if (watcher) watcher->Stop();
    if (ImportInterface* sink = Sink()) sink->Save();
    for (const auto& thread : threads) thread->Stop();
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "Error in WatchFolderImporter::Shutdown: %s", LogEscape(e.what()).c_str());
  }
  {
    std::unique_lock lock(scans_mutex_);
    if (!scans_done_.wait_for(lock, kFirstScanWait, [this] { return tracked_running_ == 0; })) {
      LU_LOG(WARN, "[WatchFolderImporter] %d first scans or operations still running at shutdown", tracked_running_);
    }
    rescans_asked_.clear();
    // Every scan-once worker has ended: the requests still waiting go with them.
    requested_.clear();
    requested_workers_ = 0;
  }
  // The looks of the stopped processors have ended: their threads go too.
  checkers_.JoinAll();
  {
    std::lock_guard control(control_mutex_);
    watcher_.reset();
    state_ = RunState::kStopped;
    initialised_.store(false);
    stopping_.store(false);
  }
  control_cv_.notify_all();
}

void WatchFolderImporter::Save() {
  if (ImportInterface* sink = Sink()) sink->Save();
}

bool WatchFolderImporter::AddImportedCount(const std::string& path, int count) {
  ImportInterface* sink = Sink();
  return sink != nullptr && sink->AddImportedCount(path, count);
}

bool WatchFolderImporter::GetWatchFolder(const std::string& path, WatchFolder& out) {
  ImportInterface* sink = Sink();
  return sink != nullptr && sink->GetWatchFolder(path, out);
}

bool WatchFolderImporter::SetWatchFolderStatus(const std::string& path, const std::string& status) {
  ImportInterface* sink = Sink();
  return sink != nullptr && sink->SetWatchFolderStatus(path, status);
}

bool WatchFolderImporter::SetWatchFolderScanTime(const std::string& path, const std::string& scanTime) {
  ImportInterface* sink = Sink();
  return sink != nullptr && sink->SetWatchFolderScanTime(path, scanTime);
}

int WatchFolderImporter::RunningProcessorsForTest() {
  std::lock_guard control(control_mutex_);
  std::vector<std::shared_ptr<Thread>> threads;
  processor_group_.GetThreads(threads);
  return static_cast<int>(std::count_if(threads.begin(), threads.end(), [](const auto& t) { return t->IsStarted(); }));
}

int WatchFolderImporter::RunningRescannersForTest() {
  std::lock_guard control(control_mutex_);
  std::vector<std::shared_ptr<Thread>> threads;
  rescanner_group_.GetThreads(threads);
  return static_cast<int>(std::count_if(threads.begin(), threads.end(), [](const auto& t) { return t->IsStarted(); }));
}

bool WatchFolderImporter::WaitForFirstScansForTest(std::chrono::milliseconds limit) {
  std::unique_lock lock(scans_mutex_);
  return scans_done_.wait_for(lock, limit, [this] { return tracked_running_ == 0; });
}

bool WatchFolderImporter::WaitForScansForTest(std::chrono::milliseconds limit) {
  std::unique_lock lock(scans_mutex_);
  return scans_changed_.wait_for(lock, limit, [this] { return requested_.empty() && scanning_.empty(); });
}

IWatchFolder* WatchFolderImporter::WatcherForTest() {
  std::lock_guard control(control_mutex_);
  return watcher_.get();
}

}  // namespace LURNA
