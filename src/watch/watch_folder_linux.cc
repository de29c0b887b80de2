/*
 * Keeps a table of watched directories, numbered by the inotify watcher, and forwards that
 * watcher's reports to one registered callback. Init must succeed before a folder can be added;
 * Stop ends the reports. The table and the remembered file looks share one mutex, which is
 * released before the calls that add, remove, query or retry roots, so a report arriving meanwhile
 * can still use the table. Separately, it judges whether a file is free of writers, from a lease
 * probe or from two equal looks.
 */
#include "watch/watch_folder_linux.h"

#include <cstring>

#include "foundation/log_escape.h"
#include "foundation/logger.h"
#include "platform/file_probe.h"
#include "platform/inotify_watcher.h"
#include "platform/regular_file.h"

namespace LURNA {

// Reports pass through with the platform's action codes.
static_assert(WatchAction::kCreated == platform::InotifyWatcher::kCreated);
static_assert(WatchAction::kDeleted == platform::InotifyWatcher::kDeleted);
static_assert(WatchAction::kModified == platform::InotifyWatcher::kModified);
static_assert(WatchAction::kRenamedOld == platform::InotifyWatcher::kRenamedOld);
static_assert(WatchAction::kRenamedNew == platform::InotifyWatcher::kRenamedNew);
static_assert(WatchAction::kOverflow == platform::InotifyWatcher::kOverflow);
static_assert(WatchAction::kRootGone == platform::InotifyWatcher::kRootGone);

CWatchFolder_Linux::CWatchFolder_Linux() = default;

// Stopping here joins the reader thread while the members its reports use still exist.
CWatchFolder_Linux::~CWatchFolder_Linux() { Stop(); }

bool CWatchFolder_Linux::Init(WatchFolderCallback callback, void* context) {
  std::lock_guard lock(mutex_);
  if (initialised_ || watcher_) return true;
  // Set before Start, because OnReport reads both without the lock as soon as the reader thread
  // runs.
  callback_ = callback;
  context_ = context;
  auto watcher = std::make_unique<platform::InotifyWatcher>(
      [this](int root_id, int action, const std::string& root, const std::string& name) {
        OnReport(root_id, action, root, name);
      });
  std::error_code ec = watcher->Start();
  if (ec) {
    LU_LOG(ERROR, "[WatchFolder] cannot start the file-system watcher: %s", LogEscape(ec.message()).c_str());
    return false;
  }
  // Kept only after a successful start, so a failed Init leaves watcher_ null and can be tried
  // again.
  watcher_ = std::move(watcher);
  initialised_ = true;
  return true;
}

int CWatchFolder_Linux::Stop() {
  platform::InotifyWatcher* watcher = nullptr;
  {
    std::lock_guard lock(mutex_);
    initialised_ = false;
    // The raw pointer outlives the lock: watcher_ is set once by Init and freed only with this
    // object. Joining under mutex_ could deadlock with a listener that calls back into this class.
    watcher = watcher_.get();
  }
  // Joins the reader thread: no listener call after this.
  if (watcher != nullptr) watcher->Stop();
  return 0;
}

// Returns a positive id, 0 when not initialised, or the negative error number of the failed
// AddRoot. A path already in the table gives its existing id, and `recursive` is then ignored.
// Paths compare as exact text, so "/a" and "/a/" are two entries.
int CWatchFolder_Linux::AddWatchFolder(const std::string& path, bool recursive) {
  platform::InotifyWatcher* watcher = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (!initialised_) return 0;
    for (const auto& [id, watched] : watches_) {
      if (watched == path) return id;
    }
    watcher = watcher_.get();
  }
  int id = watcher->AddRoot(path, recursive);
  if (id <= 0) {
    LU_LOG(ERROR, "[WatchFolder] cannot watch %s: %s", LogEscape(path).c_str(), std::strerror(-id));
    return id;
  }
  std::lock_guard lock(mutex_);
  watches_[id] = path;
  return id;
}

void CWatchFolder_Linux::RemoveWatchFolder(int watchId) {
  platform::InotifyWatcher* watcher = nullptr;
  {
    std::lock_guard lock(mutex_);
    watcher = watcher_.get();
    // The id leaves the table first, so lookups stop finding it before the watcher drops the root.
    watches_.erase(watchId);
  }
  if (watcher != nullptr) watcher->RemoveRoot(watchId);
}

int CWatchFolder_Linux::FindWatchId(const std::string& path) {
  std::lock_guard lock(mutex_);
  for (const auto& [id, watched] : watches_) {
    if (watched == path) return id;
  }
  return 0;
}

std::string CWatchFolder_Linux::GetWatchPath(int watchId) {
  std::lock_guard lock(mutex_);
  auto it = watches_.find(watchId);
  return it == watches_.end() ? std::string() : it->second;
}

int CWatchFolder_Linux::GetWatches(std::map<int, std::string>& out) {
  std::lock_guard lock(mutex_);
  out = watches_;
  return static_cast<int>(out.size());
}

bool CWatchFolder_Linux::IsWatchCurrent(int watchId) {
  platform::InotifyWatcher* watcher = nullptr;
  {
    std::lock_guard lock(mutex_);
    watcher = watcher_.get();
  }
  return watcher != nullptr && watcher->IsRootCurrent(watchId);
}

size_t CWatchFolder_Linux::MissingWatches(int watchId) {
  platform::InotifyWatcher* watcher = nullptr;
  {
    std::lock_guard lock(mutex_);
    watcher = watcher_.get();
  }
  return watcher == nullptr ? 0 : watcher->MissingCount(watchId);
}

void CWatchFolder_Linux::RetryMissingWatches(int watchId, std::vector<std::string>& watched) {
  platform::InotifyWatcher* watcher = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (!initialised_) return;
    watcher = watcher_.get();
  }
  if (watcher != nullptr) watcher->RetryMissing(watchId, watched);
}

// With `remember` false, an undecided probe answers false and leaves the stored look as it was.
bool CWatchFolder_Linux::IsFileReadable(const platform::RegularFile& file, const std::string& path, bool remember) {
  platform::FileProbe probe = platform::ProbeFileWriters(file);
  using State = platform::FileProbe::State;
  if (leases_disabled_for_test_ && (probe.state == State::kFree || probe.state == State::kBusy)) {
    probe.state = State::kUnknown;
  }
  std::lock_guard lock(mutex_);
  if (probe.state != State::kUnknown) {
    // A definite answer makes the earlier look worthless; a later undecided probe starts afresh.
    last_looks_.erase(path);
    return probe.state == State::kFree;
  }
  if (!remember) return false;
  auto [it, inserted] = last_looks_.try_emplace(path, Look{probe.size, probe.mtime_ns});
  if (inserted) return false;
  // Size 4096 at time 100 is stored and gives false; the same pair next time gives true and is
  // forgotten. Had the size become 8192, the new pair would replace the old one and the answer
  // would stay false.
  if (it->second.size == probe.size && it->second.mtime_ns == probe.mtime_ns) {
    last_looks_.erase(it);
    return true;
  }
  it->second = Look{probe.size, probe.mtime_ns};
  return false;
}

bool CWatchFolder_Linux::GetExcludedPaths(std::set<std::string>& out) {
  out.clear();
  return true;
}

void CWatchFolder_Linux::SetWatchLimitForTest(int limit) {
  std::lock_guard lock(mutex_);
  if (watcher_) watcher_->SetWatchLimitForTest(limit);
}

void CWatchFolder_Linux::SetTreeHookForTest(std::function<void(const std::string&)> hook) {
  std::lock_guard lock(mutex_);
  if (watcher_) watcher_->SetTreeHookForTest(std::move(hook));
}

void CWatchFolder_Linux::OnReport(int root_id, int action, const std::string& root, const std::string& name) {
  // Only logged: this code is not passed on to the callback. An overflow is logged and passed on
  // as well.
  if (action == platform::InotifyWatcher::kWatchFailed) {
    LU_LOG(WARN,
           "[WatchFolder] %s%s%s is watched in part: the inotify watch limit (fs.inotify.max_user_watches) is "
           "reached; the directories left out are watched and scanned once the limit allows",
           LogEscape(root).c_str(), name.empty() ? "" : "/", LogEscape(name).c_str());
    return;
  }
  if (action == platform::InotifyWatcher::kOverflow) {
    LU_LOG(WARN, "[WatchFolder] change reports for %s were lost; it is rescanned", LogEscape(root).c_str());
  }
  if (callback_ == nullptr || context_ == nullptr) return;
  // An exception leaving the reader thread's function would end the process, so a listener's
  // std::exception stops here.
  try {
    callback_(root_id, action, root, name, context_);
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "[WatchFolder] listener failed: %s", LogEscape(e.what()).c_str());
  }
}

}  // namespace LURNA
