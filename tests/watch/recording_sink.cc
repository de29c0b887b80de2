/*
 * Answers the importer from memory and logs the calls it makes, so that a test can check them
 * afterwards or wait for them. One mutex guards the call log, the file tables and the folder
 * records. The log and the state are updated under separate locks, so a call and its effect do not
 * appear as one step. Hooks run with the mutex free, so they may block or call the sink again.
 */
#include "watch/recording_sink.h"

#include <algorithm>

namespace LURNA::test {

// Takes the mutex itself, and it is not recursive: callers must have released it first.
void RecordingSink::Record(const Call& call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(call);
  cv_.notify_all();
}

// A scripted outcome is used up first, then the known set decides. With {kRetry} scripted, three
// hand-overs of one path give kRetry, kRecorded, kKnown.
ImportOutcome RecordingSink::OnFileAdded(const std::string& path) {
  ImportOutcome outcome;
  {
    std::lock_guard lock(mutex_);
    added_[path] += 1;
    auto scripted = outcomes_.find(path);
    if (scripted != outcomes_.end() && !scripted->second.empty()) {
      outcome = scripted->second.front();
      scripted->second.erase(scripted->second.begin());
    } else {
      outcome = known_.contains(path) ? ImportOutcome::kKnown : ImportOutcome::kRecorded;
    }
    // After a retry or a never the path is not added, so HasFile does not start to report it.
    if (outcome != ImportOutcome::kRetry && outcome != ImportOutcome::kNever) known_.insert(path);
  }
  Record({"file+", path, ImportOutcomeName(outcome)});
  if (file_added_hook_) file_added_hook_(path);
  return outcome;
}

void RecordingSink::SetOutcomes(const std::string& path, std::vector<ImportOutcome> outcomes) {
  std::lock_guard lock(mutex_);
  outcomes_[path] = std::move(outcomes);
}

void RecordingSink::OnDirAdded(const std::string& path) {
  Record({"dir+", path, ""});
  if (dir_added_hook_) dir_added_hook_(path);
}

// Handed over again, the file counts as new, while its hand-over count goes on.
void RecordingSink::OnFileRemoved(const std::string& path) {
  {
    std::lock_guard lock(mutex_);
    known_.erase(path);
  }
  Record({"file-", path, ""});
}

bool RecordingSink::HasFile(const std::string& path) {
  std::lock_guard lock(mutex_);
  return known_.contains(path);
}

void RecordingSink::GetWatchFolders(std::vector<WatchFolder>& out) {
  std::lock_guard lock(mutex_);
  out.clear();
  for (const auto& f : folders_) {
    if (f.status != WatchFolderStatus::kDeleted) out.push_back(f);
  }
}

bool RecordingSink::AddWatchFolder(const WatchFolder& folder) {
  if (folder_added_hook_) folder_added_hook_(folder.path);
  std::lock_guard lock(mutex_);
  for (const auto& f : folders_) {
    if (f.path == folder.path) return true;
  }
  folders_.push_back(folder);
  return true;
}

// The record is only marked, so GetWatchFolder still finds it; an unknown path also answers true.
bool RecordingSink::DeleteWatchFolder(const std::string& path) {
  {
    std::lock_guard lock(mutex_);
    for (auto& f : folders_) {
      if (f.path == path) f.status = WatchFolderStatus::kDeleted;
    }
  }
  Record({"delete", path, ""});
  return true;
}

bool RecordingSink::GetWatchFolder(const std::string& path, WatchFolder& out) {
  std::lock_guard lock(mutex_);
  for (const auto& f : folders_) {
    if (f.path == path) {
      out = f;
      return true;
    }
  }
  return false;
}

// Logged even when no record matches. A deleted record matches too, and another status lists it
// again.
bool RecordingSink::SetWatchFolderStatus(const std::string& path, const std::string& status) {
  Record({"status", path, status});
  std::lock_guard lock(mutex_);
  for (auto& f : folders_) {
    if (f.path == path) {
      f.status = status;
      return true;
    }
  }
  return false;
}

bool RecordingSink::SetWatchFolderScanTime(const std::string& path, const std::string& scanTime) {
  Record({"scantime", path, scanTime});
  std::lock_guard lock(mutex_);
  for (auto& f : folders_) {
    if (f.path == path) {
      f.scan_time = scanTime;
      return true;
    }
  }
  return false;
}

// Only logged: num_imported changes through SetWatchFolderCounts.
bool RecordingSink::AddImportedCount(const std::string& path, int count) {
  Record({"count", path, std::to_string(count)});
  return true;
}

bool RecordingSink::SetWatchFolderCounts(const std::string& path, int total, int imported, int unknown) {
  Record({"counts", path, std::to_string(total) + "/" + std::to_string(imported) + "/" + std::to_string(unknown)});
  std::lock_guard lock(mutex_);
  for (auto& f : folders_) {
    if (f.path == path) {
      f.num_total = total;
      f.num_imported = imported;
      f.num_unknown = unknown;
      return true;
    }
  }
  return false;
}

std::vector<RecordingSink::Call> RecordingSink::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> RecordingSink::Paths(const std::string& what) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> paths;
  for (const auto& c : calls_) {
    if (c.what == what) paths.push_back(c.path);
  }
  return paths;
}

int RecordingSink::FileAddedCount(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = added_.find(path);
  return it == added_.end() ? 0 : it->second;
}

size_t RecordingSink::FilesAdded() const {
  std::lock_guard lock(mutex_);
  size_t total = 0;
  for (const auto& [path, n] : added_) total += static_cast<size_t>(n);
  return total;
}

// Calls made before the wait count too. `done` runs with the mutex held, so it must judge by the
// list it is given and not call the sink.
bool RecordingSink::WaitFor(const std::function<bool(const std::vector<Call>&)>& done) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return done(calls_); });
}

// Empties the log alone. Hand-over counts stay: three files handed over before and after it make
// FilesAdded 6.
void RecordingSink::Clear() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

}  // namespace LURNA::test
