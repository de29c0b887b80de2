#include "library/watch_folder_importer.h"

#include <algorithm>
#include <thread>

#include "foundation/file_utils.h"
#include "foundation/json_array.h"
#include "foundation/log_escape.h"
#include "foundation/logger.h"
#include "foundation/no_destructor.h"
#include "foundation/time_utils.h"
#include "library/import_dummy.h"
#include "library/watch_folder_linux.h"
#include "media/media_file_types.h"

namespace fs = std::filesystem;

namespace LURNA {
namespace {

// How long Shutdown waits for first scans, which end at their next entry.
constexpr auto kFirstScanWait = std::chrono::seconds(10);
constexpr auto kEarlyPause = std::chrono::milliseconds(250);

// Lexically normal, without a trailing separator: "/a/b/" and "/a/./b" are "/a/b".
std::string NormalPath(const std::string& path) {
  std::string normal = fs::path(path).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

}  // namespace

// A worker whose pause ends at once when it is asked to stop.
class WatchFolderImporter::Worker : public ThreadFunc {
 public:
  explicit Worker(WatchFolderImporter* importer) : importer_(importer) {}

  void Stop() override {
    {
      std::lock_guard lock(pause_mutex_);
      stop_ = true;
    }
    pause_cv_.notify_all();
    ThreadFunc::Stop();
  }

 protected:
  [[nodiscard]] bool StopAsked() {
    std::lock_guard lock(pause_mutex_);
    return stop_;
  }
  void Pause() {
    std::unique_lock lock(pause_mutex_);
    pause_cv_.wait_for(lock, kEarlyPause, [this] { return stop_; });
  }

  WatchFolderImporter* const importer_;

 private:
  std::mutex pause_mutex_;
  std::condition_variable pause_cv_;
  bool stop_ = false;  // guarded by pause_mutex_
};

class WatchFolderImporter::CacheProcessor : public Worker {
 public:
  using Worker::Worker;
  void DoTask() override {
    importer_->CacheProcessorPass([this] { return StopAsked(); }, [this] { Pause(); });
  }
};

class WatchFolderImporter::ScanWorker : public Worker {
 public:
  using Worker::Worker;
  void DoTask() override {
    importer_->RescanPass([this] { return StopAsked(); }, [this] { Pause(); });
  }
};

// Scans its own copy of the path once, then stops itself.
class WatchFolderImporter::ScanOnce : public Worker {
 public:
  ScanOnce(WatchFolderImporter* importer, std::string path) : Worker(importer), path_(std::move(path)) {}
  void DoTask() override {
    try {
      importer_->ScanWatchFolderPreparation(path_);
    } catch (const std::exception& e) {
      LU_LOG(ERROR, "Error in WatchFolderImporter::ScanOnce: %s", LogEscape(e.what()).c_str());
    }
    finished_.store(true);
    Stop();
  }
  [[nodiscard]] bool Finished() const { return finished_.load(); }

 private:
  const std::string path_;
  std::atomic<bool> finished_{false};
};

WatchFolderImporter& WatchFolderImporter::GetInstance() {
  static NoDestructor<WatchFolderImporter> instance;
  return *instance;
}

WatchFolderImporter::WatchFolderImporter(Clock clock)
    : clock_(clock ? std::move(clock) : Clock([] { return Now(); })) {}

WatchFolderImporter::~WatchFolderImporter() {
  Shutdown();
  std::unique_lock lock(scans_mutex_);
  scans_done_.wait(lock, [this] { return tracked_running_ == 0; });
}

bool WatchFolderImporter::Init(ImportInterface* sink, WatchFolderCallback listener, void* listenerContext) {
  std::lock_guard control(control_mutex_);
  if (initialised_.load()) return true;
  if (sink != nullptr) sink_.store(sink);
  if (Sink() == nullptr) sink_.store(&ImportDummy::Default());

  if (!watcher_) {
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
      std::lock_guard lock(folder_mutex_);
      excluded_paths_ = std::move(excluded);
    }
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
    stopping_.store(true);
    if (ImportInterface* sink = Sink()) sink->Save();
    for (ThreadGroup* group : {&scan_once_group_, &rescanner_group_, &processor_group_}) {
      group->StopAll();
      std::vector<std::shared_ptr<Thread>> threads;
      group->GetThreads(threads);
      for (const auto& thread : threads) group->RemoveById(thread->Id());
    }
    if (watcher_) {
      watcher_->Stop();
      watcher_.reset();
    }
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "Error in WatchFolderImporter::Shutdown: %s", LogEscape(e.what()).c_str());
  }
  {
    std::unique_lock lock(scans_mutex_);
    if (!scans_done_.wait_for(lock, kFirstScanWait, [this] { return tracked_running_ == 0; })) {
      LU_LOG(WARN, "[WatchFolderImporter] %d first scans still running at shutdown", tracked_running_);
    }
    rescans_asked_.clear();
  }
  // A first scan that outlived the wait ends at its next entry.
  generation_.fetch_add(1);
  initialised_.store(false);
  stopping_.store(false);
}

void WatchFolderImporter::LoadWatchFoldersLocked() {
  ImportInterface* sink = Sink();
  std::vector<WatchFolder> stored;
  sink->Load();
  sink->GetWatchFolders(stored);
  {
    std::lock_guard lock(folder_mutex_);
    folders_.clear();
  }
  for (const auto& folder : stored) {
    if (folder.status == WatchFolderStatus::kDeleted) continue;
    AddWatchFolderLocked(folder.path);
  }
}

bool WatchFolderImporter::AddWatchFolder(const std::string& path) {
  std::lock_guard control(control_mutex_);
  return AddWatchFolderLocked(path);
}

bool WatchFolderImporter::AddWatchFolderLocked(const std::string& path) {
  try {
    if (!IsValidDirectory(path)) {
      LU_LOG(ERROR, "ERROR: invalid directory! path: %s", LogEscape(path).c_str());
      return false;
    }
    if (IsMediaFiltered(path) || IsInsideWatchFolder(path)) {
      LU_LOG(ERROR, "ERROR: cannot add watchfolder! already added!");
      return false;
    }
    {
      const std::string normal = NormalPath(path);
      std::lock_guard lock(folder_mutex_);
      for (const auto& [key, record] : folders_) {
        if (key == path || NormalPath(key) == normal) {
          LU_LOG(ERROR, "ERROR: watchfolder exists!");
          return false;
        }
      }
    }
    if (!watcher_) {
      LU_LOG(ERROR, "ERROR: cannot watch folder! path: %s", LogEscape(path).c_str());
      return false;
    }
    if (watcher_->FindWatchId(path) != 0) {
      LU_LOG(ERROR, "ERROR: watchfolder already exists!");
      return false;
    }
    if (watcher_->AddWatchFolder(path, true) <= 0) {
      LU_LOG(ERROR, "ERROR: cannot watch folder! path: %s", LogEscape(path).c_str());
      return false;
    }
    AddWatchFolderEntry(path);
    StartFirstScan(path);
    return true;
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "Error in WatchFolderImporter::AddWatchFolder: %s", LogEscape(e.what()).c_str());
    return false;
  }
}

void WatchFolderImporter::AddWatchFolderEntry(const std::string& path) {
  WatchFolder record;
  record.id = 0;
  record.path = path;
  record.status = WatchFolderStatus::kWatching;
  record.scan_time = "0";
  record.update_time = "0";
  if (ImportInterface* sink = Sink()) {
    sink->AddWatchFolder(record);
    sink->SetWatchFolderStatus(path, WatchFolderStatus::kWatching);
  }
  std::lock_guard lock(folder_mutex_);
  folders_.emplace(path, record);
}

bool WatchFolderImporter::AddWatchFolderMerging(const std::string& path) {
  std::lock_guard control(control_mutex_);
  if (!watcher_) return false;
  try {
    if (!IsValidDirectory(path) || IsMediaFiltered(path) || IsInsideWatchFolder(path)) return false;
    // Nested by whole path components: "/a/b" does not hold "/a/bc".
    const std::string normal = NormalPath(path);
    std::vector<std::string> nested;
    {
      std::lock_guard lock(folder_mutex_);
      for (const auto& [folder, record] : folders_) {
        const std::string key = NormalPath(folder);
        if (record.status != WatchFolderStatus::kDeleted && key.size() > normal.size() &&
            key.compare(0, normal.size(), normal) == 0 && (key[normal.size()] == '/' || normal == "/")) {
          nested.push_back(folder);
        }
      }
    }
    for (const auto& folder : nested) DelWatchFolderLocked(folder);
    if (watcher_->FindWatchId(path) != 0) return false;
    if (watcher_->AddWatchFolder(path, true) <= 0) {
      LU_LOG(ERROR, "ERROR: cannot watch folder! path: %s", LogEscape(path).c_str());
      return false;
    }
    AddWatchFolderEntry(path);
    StartScanOnceLocked(path);
    Save();
    return true;
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "Error in WatchFolderImporter::AddWatchFolder: %s", LogEscape(e.what()).c_str());
    return false;
  }
}

void WatchFolderImporter::WatchStoredFolders() {
  std::lock_guard control(control_mutex_);
  ImportInterface* sink = Sink();
  if (sink == nullptr || !watcher_) return;
  std::vector<WatchFolder> stored;
  sink->GetWatchFolders(stored);
  for (const auto& folder : stored) {
    if (watcher_->AddWatchFolder(folder.path, true) <= 0) {
      LU_LOG(ERROR, "ERROR: cannot watch folder! path: %s", LogEscape(folder.path).c_str());
      continue;
    }
    AddWatchFolderEntry(folder.path);
  }
}

void WatchFolderImporter::PostFolderCount(const std::string& path) {
  RunTracked(path, [this, path] {
    const int count = CountMediaFiles(path);
    SetTotalCount(path, count);
    LU_LOG(DEBUG, "%u files to import for watchfolder: %s", static_cast<unsigned>(count), LogEscape(path).c_str());
  });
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

bool WatchFolderImporter::DelWatchFolder(const std::string& path) {
  std::lock_guard control(control_mutex_);
  return DelWatchFolderLocked(path);
}

bool WatchFolderImporter::DelWatchFolderLocked(const std::string& path) {
  if (!watcher_) return false;
  try {
    int id = watcher_->FindWatchId(path);
    if (id > 0) watcher_->RemoveWatchFolder(id);
    RemoveWatchFolderEntry(path);
    if (ImportInterface* sink = Sink()) sink->Save();
    return true;
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "Error in WatchFolderImporter::DelWatchFolder: %s", LogEscape(e.what()).c_str());
    return false;
  }
}

void WatchFolderImporter::RemoveWatchFolderEntry(const std::string& path) {
  {
    std::lock_guard lock(folder_mutex_);
    folders_.erase(path);
  }
  if (ImportInterface* sink = Sink()) sink->DeleteWatchFolder(path);
}

int WatchFolderImporter::GetWatchFolders(std::vector<WatchFolder>& out) {
  std::lock_guard lock(folder_mutex_);
  out.clear();
  for (const auto& [path, record] : folders_) out.push_back(record);
  return static_cast<int>(out.size());
}

JsonObject WatchFolderImporter::GetImportProgress() {
  uint64_t total = 0;
  uint64_t processed = 0;
  {
    std::lock_guard lock(folder_mutex_);
    for (const auto& [path, record] : folders_) {
      const int folder_total = std::max(record.num_total, 0);
      total += static_cast<uint64_t>(folder_total);
      processed += static_cast<uint64_t>(std::clamp(record.num_imported, 0, folder_total));
    }
  }
  JsonObject progress;
  progress.SetUInt("total_media_files", static_cast<unsigned>(total));
  JsonObject processed_object;
  processed_object.SetUInt("total", static_cast<unsigned>(processed));
  progress.Set("processed_media_files", processed_object);
  return progress;
}

bool WatchFolderImporter::GetStatus(JsonObject& out) {
  try {
    std::vector<WatchFolder> folders;
    GetWatchFolders(folders);
    JsonArray list;
    for (const auto& record : folders) {
      JsonObject item;
      item.SetString("path", record.path);
      item.SetString("status", record.status);
      item.SetString("scan_time", record.scan_time);
      item.SetString("update_time", record.update_time);
      item.SetInt("num_imported", record.num_imported);
      item.SetInt("num_total", record.num_total);
      list.Add(item);
    }
    out.Set("Folders", list);
    return true;
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "[%s] Error: %s", "LURNA::WatchFolderImporter::GetStatus", LogEscape(e.what()).c_str());
    return false;
  }
}

int WatchFolderImporter::StartScanOnce(const std::string& dir) {
  std::lock_guard control(control_mutex_);
  return StartScanOnceLocked(dir);
}

int WatchFolderImporter::StartScanOnceLocked(const std::string& dir) {
  // Finished workers leave the group, so that it does not grow with every request.
  std::vector<std::shared_ptr<Thread>> threads;
  scan_once_group_.GetThreads(threads);
  for (const auto& thread : threads) {
    auto worker = std::dynamic_pointer_cast<ScanOnce>(thread->Worker());
    if (worker && worker->Finished()) {
      thread->Stop();
      scan_once_group_.RemoveById(thread->Id());
    }
  }
  Thread* thread = scan_once_group_.CreateNamedThread("scan once", std::make_shared<ScanOnce>(this, dir));
  if (thread != nullptr) thread->Start();
  return 0;
}

bool WatchFolderImporter::AddMediaFile(const std::string& path) {
  try {
    return PutInCache(path, false, nullptr);
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "Error in WatchFolderImporter::AddMediaFile: %s", LogEscape(e.what()).c_str());
    return false;
  }
}

bool WatchFolderImporter::PutInCache(const std::string& path, bool counted, bool* newly_counted) {
  if (newly_counted != nullptr) *newly_counted = false;
  if (!IsValidFile(path)) return false;
  if (IsMediaFiltered(path)) return false;
  if (IsImageFile(path)) return false;
  LU_LOG(EXTRAVERBOSE, "WatchFolderImporter::AddMediaFile: Detected File : %s", LogEscape(path).c_str());
  std::string owner = FindOwningWatchFolder(path);
  std::lock_guard lock(cache_mutex_);
  ImportCacheEntry& entry = import_cache_[path];
  if (counted && !entry.counted && newly_counted != nullptr) *newly_counted = true;
  entry.watch_folder = std::move(owner);
  entry.path = path;
  entry.counted = entry.counted || counted;
  entry.serial = next_serial_++;
  return true;
}

void WatchFolderImporter::CacheProcessorPass(const std::function<bool()>& stop_requested,
                                             const std::function<void()>& pause) {
  const int64_t now = clock_();
  const int64_t last = last_cache_pass_.load();
  if (now < last || now - last < kPassSeconds) {
    pause();
    return;
  }
  last_cache_pass_.store(now);
  ProcessCache(stop_requested);
  cache_passes_.fetch_add(1);
}

void WatchFolderImporter::ProcessCache(const std::function<bool()>& stop_requested) {
  ImportInterface* sink = Sink();
  IWatchFolder* watcher = watcher_.get();
  if (sink == nullptr || watcher == nullptr) return;

  struct Ready {
    std::string path;
    std::string watch_folder;
    bool counted;
    uint64_t serial;
  };
  // Entries in hand are skipped by a second pass running at the same time.
  std::vector<Ready> ready;
  {
    std::lock_guard lock(cache_mutex_);
    for (auto& [path, entry] : import_cache_) {
      if (entry.serial == 0) continue;
      ready.push_back(Ready{path, entry.watch_folder, entry.counted, entry.serial});
      entry.serial = 0;
    }
  }
  // Puts an entry back for a later pass, or forgets it; an entry put in
  // again meanwhile (a new serial) stays in any case.
  auto finish = [this](const Ready& item, bool forget) {
    std::lock_guard lock(cache_mutex_);
    auto it = import_cache_.find(item.path);
    if (it == import_cache_.end()) return;
    if (it->second.serial != 0) {
      if (forget) it->second.counted = it->second.counted && !item.counted;
      return;
    }
    if (forget) {
      import_cache_.erase(it);
    } else {
      it->second.serial = item.serial;
    }
  };

  size_t index = 0;
  try {
    for (; index < ready.size(); ++index) {
      const Ready& item = ready[index];
      if (stop_requested() || stopping_.load()) break;
      std::error_code ec;
      fs::file_status status = fs::symlink_status(item.path, ec);
      if (ec || !fs::is_regular_file(status)) {
        finish(item, true);  // vanished, or no longer a plain file
        continue;
      }
      if (FileSize(item.path) == 0 || !watcher->IsFileReadable(item.path)) {
        finish(item, false);
        continue;
      }
      // A file the sink already holds (an earlier start, a rescan) is not handed over again.
      if (!sink->HasFile(item.path)) {
        LU_LOG(EXTRAVERBOSE, "WatchFolderImporter::CacheProcessor: Imported File : %s", LogEscape(item.path).c_str());
        sink->OnFileAdded(item.path);
      }
      finish(item, true);
      if (item.counted) {
        UpdateRecord(item.watch_folder, [](WatchFolder& record) {
          record.num_queued -= 1;
          record.num_imported += 1;
        });
      }
    }
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "Error in WatchFolderImporter::CacheProcessor: %s", LogEscape(e.what()).c_str());
    if (index < ready.size()) finish(ready[index++], false);
  }
  for (; index < ready.size(); ++index) finish(ready[index], false);
}

void WatchFolderImporter::WatchCallback(int watchId, int action, std::string root, std::string name,
                                        void* context) {
  if (context == nullptr) return;
  auto* self = static_cast<WatchFolderImporter*>(context);
  try {
    const std::string path = name.empty() ? root : root + "/" + name;
    switch (action) {
      case WatchAction::kCreated:
      case WatchAction::kRenamedNew:
        self->HandleAdd(path);
        break;
      case WatchAction::kDeleted:
      case WatchAction::kRenamedOld:
        self->HandleRemove(path);
        break;
      case WatchAction::kOverflow:
        self->RequestRescan(root);
        break;
      default:
        break;
    }
    // Set before the watcher that calls here was made.
    if (self->listener_ != nullptr) self->listener_(watchId, action, root, name, self->listener_context_);
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "Error in WatchFolderImporter::WatchCallback: %s", LogEscape(e.what()).c_str());
  }
}

void WatchFolderImporter::HandleAdd(const std::string& path) {
  ImportInterface* sink = Sink();
  if (sink == nullptr) return;
  try {
    if (IsValidDirectory(path)) {
      if (IsMediaFiltered(path) || sink->HasDir(path)) return;
      sink->OnDirAdded(path);
      ScanWatchFolder(path);
    } else if (IsMediaFile(path)) {
      AddMediaFile(path);
    }
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "HandleAdd: %s", LogEscape(e.what()).c_str());
  }
}

void WatchFolderImporter::HandleRemove(const std::string& path) {
  ImportInterface* sink = Sink();
  if (sink == nullptr) return;
  // The entry is gone: only its name can tell what it was.
  if (IsMediaFile(path)) {
    sink->OnFileRemoved(path);
  } else {
    sink->OnDirRemoved(path);
  }
}

void WatchFolderImporter::RequestRescan(const std::string& root) {
  std::lock_guard lock(scans_mutex_);
  rescans_asked_.insert(root);
}

bool WatchFolderImporter::FindWatchFolder(const std::string& path, WatchFolder& out) {
  std::lock_guard lock(folder_mutex_);
  auto it = folders_.find(path);
  if (it == folders_.end()) return false;
  out = it->second;
  return true;
}

bool WatchFolderImporter::UpdateRecord(const std::string& path, const std::function<void(WatchFolder&)>& change) {
  std::lock_guard lock(folder_mutex_);
  auto it = folders_.find(path);
  if (it == folders_.end()) return false;
  change(it->second);
  return true;
}

void WatchFolderImporter::SetStatus(const std::string& path, const char* status) {
  if (ImportInterface* sink = Sink()) sink->SetWatchFolderStatus(path, status);
  UpdateRecord(path, [status](WatchFolder& record) { record.status = status; });
}

std::string WatchFolderImporter::FindOwningWatchFolder(const std::string& path) {
  const std::string normal = NormalPath(path);
  std::lock_guard lock(folder_mutex_);
  for (const auto& [folder, record] : folders_) {
    const std::string key = NormalPath(folder);
    if (normal.size() > key.size() && normal.compare(0, key.size(), key) == 0 &&
        (normal[key.size()] == '/' || key == "/")) {
      return folder;
    }
  }
  return "";
}

bool WatchFolderImporter::IsInsideWatchFolder(const std::string& path) {
  std::vector<std::string> folders;
  {
    std::lock_guard lock(folder_mutex_);
    for (const auto& [folder, record] : folders_) {
      if (record.status != WatchFolderStatus::kDeleted) folders.push_back(NormalPath(folder));
    }
  }
  const std::string normal = NormalPath(path);
  return std::any_of(folders.begin(), folders.end(),
                     [&normal](const std::string& folder) { return IsSubPath(normal, folder); });
}

bool WatchFolderImporter::ContainsWatchFolder(const std::string& path) {
  std::vector<std::string> folders;
  {
    std::lock_guard lock(folder_mutex_);
    for (const auto& [folder, record] : folders_) {
      if (record.status != WatchFolderStatus::kDeleted) folders.push_back(NormalPath(folder));
    }
  }
  const std::string normal = NormalPath(path);
  return std::any_of(folders.begin(), folders.end(),
                     [&normal](const std::string& folder) { return IsParentPath(normal, folder); });
}

bool WatchFolderImporter::SetTotalCount(const std::string& path, int count) {
  return UpdateRecord(path, [count](WatchFolder& record) { record.num_total = count; });
}

size_t WatchFolderImporter::CacheSizeForTest() {
  std::lock_guard lock(cache_mutex_);
  return import_cache_.size();
}

bool WatchFolderImporter::IsCachedForTest(const std::string& path) {
  std::lock_guard lock(cache_mutex_);
  return import_cache_.contains(path);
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

IWatchFolder* WatchFolderImporter::WatcherForTest() {
  std::lock_guard control(control_mutex_);
  return watcher_.get();
}

}  // namespace LURNA
