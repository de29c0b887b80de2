#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "watch/watch_folder_watcher.h"

namespace LURNA {

namespace platform {
class InotifyWatcher;
}

// The watcher over inotify (platform::InotifyWatcher), with the watch table
// and the test for writers.
//
// A file counts as free of writers when the kernel grants a read lease on
// it (no process holds it open for writing). Where leases are refused (a
// file of another owner, a file system without leases), a file counts as
// free once its size and modification time are the same as at the previous
// look; the first look is never free.
//
// Thread-safety: as IWatchFolder. The watch table and the previous looks
// are guarded by mutex_; no listener call happens under it.
class CWatchFolder_Linux : public IWatchFolder {
 public:
  CWatchFolder_Linux();
  ~CWatchFolder_Linux() override;
  CWatchFolder_Linux(const CWatchFolder_Linux&) = delete;
  CWatchFolder_Linux& operator=(const CWatchFolder_Linux&) = delete;

  bool Init(WatchFolderCallback callback, void* context) override;
  int Stop() override;
  [[nodiscard]] int AddWatchFolder(const std::string& path, bool recursive) override;
  void RemoveWatchFolder(int watchId) override;
  [[nodiscard]] int FindWatchId(const std::string& path) override;
  [[nodiscard]] std::string GetWatchPath(int watchId) override;
  int GetWatches(std::map<int, std::string>& out) override;
  [[nodiscard]] bool IsWatchCurrent(int watchId) override;
  [[nodiscard]] size_t MissingWatches(int watchId) override;
  void RetryMissingWatches(int watchId, std::vector<std::string>& watched) override;
  [[nodiscard]] bool IsFileReadable(const platform::RegularFile& file, const std::string& path,
                                    bool remember = true) override;
  // Empties `out`: nothing is excluded on this platform.
  bool GetExcludedPaths(std::set<std::string>& out) override;

  // Judges every file as if leases were refused (the size and time rule).
  void DisableLeasesForTest() { leases_disabled_for_test_ = true; }
  // Makes directory watches beyond `limit` fail as at the kernel's limit.
  void SetWatchLimitForTest(int limit);
  // Called with each directory before it is watched (see InotifyWatcher).
  void SetTreeHookForTest(std::function<void(const std::string&)> hook);

 private:
  struct Look {
    int64_t size;
    int64_t mtime_ns;
  };

  void OnReport(int root_id, int action, const std::string& root, const std::string& name);

  // Set by Init, ended by Stop and the destructor.
  std::unique_ptr<platform::InotifyWatcher> watcher_;
  WatchFolderCallback callback_ = nullptr;  // constant once watcher_ runs
  void* context_ = nullptr;                 // constant once watcher_ runs
  bool leases_disabled_for_test_ = false;

  std::mutex mutex_;
  std::map<int, std::string> watches_;       // guarded by mutex_
  std::map<std::string, Look> last_looks_;   // guarded by mutex_
  bool initialised_ = false;                 // guarded by mutex_
};

}  // namespace LURNA
