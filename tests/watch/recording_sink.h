#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "watch/import_interface.h"

namespace LURNA::test {

// An import sink that records every call, keeps watch-folder records as a
// library would (HasFile true for every file recorded and not removed), and
// lets a test wait for what it expects. A file handed over is recorded the
// first time and known after that, unless the test set other outcomes for
// it. Thread-safe.
class RecordingSink : public ImportInterface {
 public:
  struct Call {
    // "file+" (value: the outcome), "dir+", "file-", "dir-", "status",
    // "scantime", "count", "counts" (value: "total/imported/unknown"),
    // "save", "load", "delete"
    std::string what;
    std::string path;
    std::string value;
  };

  void Load() override { Record({"load", "", ""}); }
  void Save() override { Record({"save", "", ""}); }
  ImportOutcome OnFileAdded(const std::string& path) override;
  void OnDirAdded(const std::string& path) override;
  void OnFileRemoved(const std::string& path) override;
  void OnDirRemoved(const std::string& path) override { Record({"dir-", path, ""}); }
  [[nodiscard]] bool HasFile(const std::string& path) override;
  // False unless the test says otherwise: new directories are then scanned
  // by the importer; true answers as the library does.
  [[nodiscard]] bool HasDir(const std::string&) override { return has_dir_.load(); }
  void SetHasDir(bool known) { has_dir_.store(known); }
  void GetWatchFolders(std::vector<WatchFolder>& out) override;
  bool AddWatchFolder(const WatchFolder& folder) override;
  bool DeleteWatchFolder(const std::string& path) override;
  bool GetWatchFolder(const std::string& path, WatchFolder& out) override;
  bool SetWatchFolderStatus(const std::string& path, const std::string& status) override;
  bool SetWatchFolderScanTime(const std::string& path, const std::string& scanTime) override;
  bool AddImportedCount(const std::string& path, int count) override;
  bool SetWatchFolderCounts(const std::string& path, int total, int imported, int unknown) override;

  // The outcomes of the next hand-overs of `path`, in order; after them the
  // usual ones.
  void SetOutcomes(const std::string& path, std::vector<ImportOutcome> outcomes);

  [[nodiscard]] std::vector<Call> Calls() const;
  // Paths of the calls of one kind, in order.
  [[nodiscard]] std::vector<std::string> Paths(const std::string& what) const;
  // How often `path` was handed over.
  [[nodiscard]] int FileAddedCount(const std::string& path) const;
  [[nodiscard]] size_t FilesAdded() const;
  // Waits until `done` holds for the calls so far; false after 20 s.
  bool WaitFor(const std::function<bool(const std::vector<Call>&)>& done);
  void Clear();
  // Runs in OnDirAdded, after the call is recorded. Set while no walk runs.
  void SetDirAddedHook(std::function<void(const std::string&)> hook) { dir_added_hook_ = std::move(hook); }
  // Runs in OnFileAdded, after the call is recorded. Set while no cache pass runs.
  void SetFileAddedHook(std::function<void(const std::string&)> hook) { file_added_hook_ = std::move(hook); }
  // Runs in AddWatchFolder, before the folder is stored. Set while no folder is added.
  void SetFolderAddedHook(std::function<void(const std::string&)> hook) { folder_added_hook_ = std::move(hook); }

 private:
  void Record(const Call& call);

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Call> calls_;
  std::map<std::string, int> added_;  // handed-over count per path
  std::set<std::string> known_;       // recorded and not removed
  std::map<std::string, std::vector<ImportOutcome>> outcomes_;  // still to come, per path
  std::vector<WatchFolder> folders_;
  std::function<void(const std::string&)> dir_added_hook_;
  std::function<void(const std::string&)> file_added_hook_;
  std::function<void(const std::string&)> folder_added_hook_;
  std::atomic<bool> has_dir_{false};
};

}  // namespace LURNA::test
