// The importer's life: the instance, start and stop, the sink forwarders.
#include "library/watch_folder_importer.h"

#include <algorithm>
#include <set>

#include "foundation/log_escape.h"
#include "foundation/logger.h"
#include "foundation/normal_path.h"
#include "foundation/no_destructor.h"
#include "foundation/time_utils.h"
#include "library/import_dummy.h"
#include "library/watch_folder_linux.h"
#include "library/watch_folder_workers.h"

namespace LURNA {
namespace {

// How long Shutdown waits for first scans, which end at their next entry.
constexpr auto kFirstScanWait = std::chrono::seconds(10);

}  // namespace

WatchFolderImporter& WatchFolderImporter::GetInstance() {
  // The local static is initialised once even when several threads make the first call together.
  static NoDestructor<WatchFolderImporter> instance;
  return *instance;
}

WatchFolderImporter::WatchFolderImporter(Clock clock)
    : clock_(clock ? std::move(clock) : Clock([] { return Now(); })) {}

WatchFolderImporter::~WatchFolderImporter() {
  Shutdown();
  // Shutdown waits only for a limited time, and returns at once when not started. Tracked threads
  // use this object's members, so destruction has to wait here without a limit.
  std::unique_lock lock(scans_mutex_);
  scans_done_.wait(lock, [this] { return tracked_running_ == 0; });
}

bool WatchFolderImporter::Init(ImportInterface* sink, WatchFolderCallback listener, void* listenerContext) {
  std::lock_guard control(control_mutex_);
  // On a running importer the sink, listener and context passed in are ignored.
  if (initialised_.load()) return true;
  if (sink != nullptr) sink_.store(sink);
  if (Sink() == nullptr) sink_.store(&ImportDummy::Default());

  if (!watcher_) {
    // Set before the watcher starts, because its thread may call WatchCallback, which reads them,
    // as soon as it runs.
    listener_ = listener;
    listener_context_ = listenerContext;
    auto watcher = std::make_unique<CWatchFolder_Linux>();
    if (!watcher->Init(&WatchFolderImporter::WatchCallback, this)) {
      LU_LOG(ERROR, "[WatchFolderImporter] cannot start: no file-system watcher");
      return false;
    }
    std::set<std::string> excluded;
    watcher->GetExcludedPaths(excluded);
    {
      // The paths were fetched into a local set first, so folder_mutex_ covers only the move and
      // is not held across a watcher call.
      std::lock_guard lock(folder_mutex_);
      excluded_paths_ = std::move(excluded);
    }
    // Stored only after its Init succeeded: after a failure watcher_ is still null and a later
    // Init tries again.
    watcher_ = std::move(watcher);
  }

  initialised_.store(true);
  LoadWatchFoldersLocked();

  // Workers of an earlier start were removed by Shutdown: exactly one of each runs.
  if (processor_group_.Size() == 0) {
    Thread* thread = processor_group_.CreateNamedThread("import cache",
                                                        std::make_shared<CacheProcessor>(this));
    if (thread != nullptr) thread->Start();
  }
  if (rescanner_group_.Size() == 0) {
    Thread* thread = rescanner_group_.CreateNamedThread("rescanner", std::make_shared<ScanWorker>(this));
    if (thread != nullptr) thread->Start();
  }
  return true;
}

void WatchFolderImporter::Shutdown() {
  std::lock_guard control(control_mutex_);
  if (!initialised_.load()) return;
  try {
    // Raised before anything is stopped, so that first scans and a cache pass in progress see it
    // and break off early.
    stopping_.store(true);
    if (ImportInterface* sink = Sink()) sink->Save();
    for (ThreadGroup* group : {&scan_once_group_, &rescanner_group_, &processor_group_}) {
      group->StopAll();
      std::vector<std::shared_ptr<Thread>> threads;
      group->GetThreads(threads);
      // Emptying the group matters as much as stopping it: Init creates a worker only when Size()
      // is 0.
      for (const auto& thread : threads) group->RemoveById(thread->Id());
    }
    // Comes after the workers have been stopped, since a cache pass works with a raw pointer to
    // the watcher.
    if (watcher_) {
      watcher_->Stop();
      watcher_.reset();
    }
  } catch (const std::exception& e) {
    // An exception ends only the stopping steps; the wait, the clearing of requests and the flag
    // changes below still take place.
    LU_LOG(ERROR, "Error in WatchFolderImporter::Shutdown: %s", LogEscape(e.what()).c_str());
  }
  {
    std::unique_lock lock(scans_mutex_);
    // The wait releases scans_mutex_, which lets ending scans lower the count. After 10 s Shutdown
    // goes on without them.
    if (!scans_done_.wait_for(lock, kFirstScanWait, [this] { return tracked_running_ == 0; })) {
      LU_LOG(WARN, "[WatchFolderImporter] %d first scans still running at shutdown", tracked_running_);
    }
    rescans_asked_.clear();
    // Every scan-once worker has ended: the requests still waiting go with them.
    requested_.clear();
    requested_workers_ = 0;
  }
  // A first scan that outlived the wait ends at its next entry.
  generation_.fetch_add(1);
  initialised_.store(false);
  // Cleared only after generation_ has moved on. A leftover scan that started under generation 3
  // now compares it with 4 and still sees Stopping() as true, even though this flag is false
  // again.
  stopping_.store(false);
}

// Called by Init with control_mutex_ held and a sink already set, so the pointer is used without a
// null check.
void WatchFolderImporter::LoadWatchFoldersLocked() {
  ImportInterface* sink = Sink();
  std::vector<WatchFolder> stored;
  sink->Load();
  sink->GetWatchFolders(stored);
  {
    std::lock_guard lock(folder_mutex_);
    // Shutdown keeps these maps, so records of an earlier start are dropped before the stored
    // folders are added again.
    folders_.clear();
    targets_.clear();
  }
  for (const auto& folder : stored) {
    if (folder.status == WatchFolderStatus::kDeleted) continue;
    std::string path;
    if (!MakeNormalAbsolutePath(folder.path, path)) {
      LU_LOG(ERROR, "ERROR: stored watch folder is no absolute path, not watched: %s", folder.path.c_str());
      continue;
    }
    // One spelling per folder: a stored record of another spelling is replaced once the folder is watched.
    if (AddWatchFolderLocked(path) && path != folder.path) sink->DeleteWatchFolder(folder.path);
  }
}

void WatchFolderImporter::Save() {
  if (ImportInterface* sink = Sink()) sink->Save();
}

bool WatchFolderImporter::AddImportedCount(const std::string& path, int count) {
  // The pointer is read once, so the null check and the call concern the same sink even if another
  // thread changes it; the other forwarders do likewise.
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
  // The worker groups are guarded by this lock, so the call waits while an Init or Shutdown is in
  // progress.
  std::lock_guard control(control_mutex_);
  std::vector<std::shared_ptr<Thread>> threads;
  processor_group_.GetThreads(threads);
  // Counts started threads only, so one that was created but not started is left out.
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
  // Folder counts are tracked in the same number, so they hold this up too. With nothing running
  // it returns true at once.
  return scans_done_.wait_for(lock, limit, [this] { return tracked_running_ == 0; });
}

IWatchFolder* WatchFolderImporter::WatcherForTest() {
  std::lock_guard control(control_mutex_);
  // The pointer is borrowed: the next Shutdown destroys the watcher, and before Init it is null.
  return watcher_.get();
}

}  // namespace LURNA
