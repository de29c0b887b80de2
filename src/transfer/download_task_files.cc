/*
 * Holds a to-do list and a done list in memory and mirrors each to its own JSON file, so that
 * after a restart the unfinished downloads can be worked out. Init fixes the paths, LoadAll fills
 * the lists from the files, an addition rewrites the whole file of its list, and GetPendingTasks
 * subtracts the done list from the to-do list. LoadAll has to run before the first addition,
 * because a save writes just what is in memory and would replace the entries of the last run.
 */
#include "transfer/download_task_files.h"

#include <exception>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "foundation/app_folders.h"
#include "foundation/file_utils.h"
#include "foundation/json.h"
#include "foundation/log_escape.h"
#include "foundation/logger.h"

namespace fs = std::filesystem;

namespace LURNA {
namespace {

constexpr const char* kFolderName = "downloadmanager";

// The count includes NAME.bad itself, so with 10 the numbered copies end at NAME.bad.9.
constexpr int kKeptDamagedFiles = 10;

// The place of the n-th newest damaged copy of `path`: NAME.bad, then
// NAME.bad.1 ... NAME.bad.9.
std::string DamagedCopyName(const std::string& path, int n) {
  return path + ".bad" + (n == 0 ? std::string() : "." + std::to_string(n));
}

// Moves a file that is not a task list out of the way, so that the next
// write neither loses nor overwrites what was in it. Earlier damaged copies
// move one place up; only the oldest beyond kKeptDamagedFiles goes.
void KeepDamagedFile(const std::string& path) {
  std::error_code ec;
  const std::string oldest = DamagedCopyName(path, kKeptDamagedFiles - 1);
  if (fs::exists(oldest, ec)) {
    fs::remove(oldest, ec);
    if (ec) {
      LU_LOG(ERROR, "[DownloadManager] Cannot remove the oldest damaged task file '%s': %s", LogEscape(oldest).c_str(),
             ec.message().c_str());
    } else {
      LU_LOG(WARN, "[DownloadManager] Removed the oldest damaged task file '%s' (%d are kept)",
             LogEscape(oldest).c_str(), kKeptDamagedFiles);
    }
  }
  // Runs from the old end down, so that a copy moves into a place just vacated: .bad.8 becomes
  // .bad.9 first, .bad becomes .bad.1 last. Going up instead would find the next place still
  // taken.
  for (int n = kKeptDamagedFiles - 2; n >= 0; --n) {
    const std::string from = DamagedCopyName(path, n);
    if (!fs::exists(from, ec)) continue;
    const std::string to = DamagedCopyName(path, n + 1);
    // A place still taken (its file could not be moved) is never written over.
    if (fs::exists(to, ec)) continue;
    fs::rename(from, to, ec);
    if (ec) {
      LU_LOG(ERROR, "[DownloadManager] Cannot move damaged task file '%s' to '%s': %s", LogEscape(from).c_str(),
             LogEscape(to).c_str(), ec.message().c_str());
    }
  }
  const std::string bad = DamagedCopyName(path, 0);
  // Still there when its move above failed. On POSIX a rename replaces an existing target, so
  // without this check the new damaged file would wipe out the earlier one.
  if (fs::exists(bad, ec)) {
    LU_LOG(ERROR, "[DownloadManager] Cannot keep damaged task file '%s': '%s' is still taken", LogEscape(path).c_str(),
           LogEscape(bad).c_str());
    return;
  }
  fs::rename(path, bad, ec);
  if (ec) {
    LU_LOG(ERROR, "[DownloadManager] Cannot keep damaged task file '%s' as '%s': %s", LogEscape(path).c_str(),
           LogEscape(bad).c_str(), LogEscape(ec.message()).c_str());
  } else {
    LU_LOG(WARN, "[DownloadManager] Damaged task file kept as '%s'", LogEscape(bad).c_str());
  }
}

// Reads back four of the five saved fields: the status is left out, so a loaded task carries
// DownloadTask's default. An element that is no object gives a default task instead of being
// skipped, which keeps one list entry per array element.
DownloadTask TaskFromJson(const JsonArray& data, unsigned index) {
  DownloadTask task;
  JsonObject entry;
  if (!data.GetObject(index, entry)) return task;
  entry.GetString("url", task.iUrl);
  entry.GetString("file", task.iFileName);
  entry.GetString("path", task.iDirectory);
  entry.GetInt("priority", task.iPriority);
  return task;
}

}  // namespace

bool DownloadTaskFiles::Init() {
  std::scoped_lock lock(todo_mutex_, done_mutex_);
  if (!initialised_) {
    todo_path_ = SetFileName(kTodoBaseName);
    done_path_ = SetFileName(kDoneBaseName);
    initialised_ = true;
  }
  return initialised_;
}

bool DownloadTaskFiles::IsInitialized() const {
  std::lock_guard lock(todo_mutex_);
  return initialised_;
}

std::string DownloadTaskFiles::SetFileName(const std::string& baseName) {
  try {
    const std::string folder = GetCacheFolder(Logger::Instance().Name(), "") + "/" + kFolderName;
    // GetCacheFolder made every folder above it (owner-only); this one too.
    if (!IsValidDirectory(folder) && !CheckCreateDirectory(folder)) {
      throw std::runtime_error("cannot create the folder '" + folder + "'");
    }
    return folder + "/" + baseName + "_profileid" + ".json";
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "Error in DownloadManager::SetFileName. %s", LogEscape(e.what()).c_str());
    return "";
  }
}

// Failures end in the log and do not reach the caller, so an added task stays in memory even when
// its write fails, and the next successful save of that list includes it.
void DownloadTaskFiles::SaveDownloadTaskFile(const std::string& path, const std::vector<DownloadTask>& list) {
  try {
    JsonArray data;
    for (const DownloadTask& task : list) {
      JsonObject entry;
      entry.SetString("url", task.iUrl);
      entry.SetString("file", task.iFileName);
      entry.SetString("path", task.iDirectory);
      entry.SetInt("status", task.iStatus);
      entry.SetInt("priority", task.iPriority);
      data.Add(entry);
    }
    JsonObject root;
    root.Set("data", data);
    if (!root.SaveToFile(path)) {
      LU_LOG(ERROR, "Error in DownloadManager::SaveDownloadTaskFile. %s",
             LogEscape("cannot write '" + path + "'").c_str());
    }
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "Error in DownloadManager::SaveDownloadTaskFile. %s", LogEscape(e.what()).c_str());
  }
}

void DownloadTaskFiles::LoadDownloadTaskFile(const std::string& path, std::vector<DownloadTask>& list) {
  list.clear();
  if (path.empty() || !Exists(path)) return;
  Json loaded;
  JsonArray data;
  if (!loaded.LoadFromFile(path) || !loaded.IsObject() || !JsonObject(loaded).GetArray("data", data)) {
    KeepDamagedFile(path);
    return;
  }
  for (unsigned i = 0; i < data.Size(); ++i) list.push_back(TaskFromJson(data, i));
}

void DownloadTaskFiles::LoadAll() {
  std::scoped_lock lock(todo_mutex_, done_mutex_);
  if (!initialised_) return;
  LoadDownloadTaskFile(todo_path_, todo_);
  LoadDownloadTaskFile(done_path_, done_);
}

void DownloadTaskFiles::GetPendingTasks(std::map<std::string, DownloadTask>& pending) {
  pending.clear();
  std::scoped_lock lock(todo_mutex_, done_mutex_);
  if (!initialised_) return;
  // To-do A, B, A with done A leaves just B: emplace ignores the second A, and one erase by
  // address drops A however often it was queued.
  for (const DownloadTask& task : todo_) pending.emplace(task.iUrl, task);  // the first entry stays
  for (const DownloadTask& task : done_) pending.erase(task.iUrl);
}

void DownloadTaskFiles::AddTodo(const DownloadTask& task) {
  std::lock_guard lock(todo_mutex_);
  if (!initialised_) return;
  todo_.push_back(task);
  // Saved while the lock is held; otherwise two additions could write in reverse order and leave
  // the older, shorter list in the file.
  SaveDownloadTaskFile(todo_path_, todo_);
}

void DownloadTaskFiles::AddDone(const DownloadTask& task) {
  std::lock_guard lock(done_mutex_);
  // done_mutex_ alone is enough to read the flag, because Init and Reset change it with both
  // mutexes held.
  if (!initialised_) return;
  done_.push_back(task);
  SaveDownloadTaskFile(done_path_, done_);
}

void DownloadTaskFiles::DeleDownloadTaskFile() {
  const auto remove = [](const std::string& path) {
    if (path.empty()) return;
    std::error_code ec;
    // An absent file is no error here: fs::remove returns false and leaves ec clear.
    fs::remove(path, ec);
    if (ec) LU_LOG(ERROR, "Error in DownloadManager::DeleDownloadTaskFile. %s", LogEscape(ec.message()).c_str());
  };
  {
    std::lock_guard lock(done_mutex_);
    if (!initialised_) return;
    remove(done_path_);
  }
  std::lock_guard lock(todo_mutex_);
  // A Reset may have run between the two locked parts, so the flag is read again.
  if (initialised_) remove(todo_path_);
}

// The files are left alone, but the next addition writes a list holding just the new entry over
// the old ones.
void DownloadTaskFiles::ClearLists() {
  std::scoped_lock lock(todo_mutex_, done_mutex_);
  todo_.clear();
  done_.clear();
}

void DownloadTaskFiles::Reset() {
  std::scoped_lock lock(todo_mutex_, done_mutex_);
  initialised_ = false;
}

std::string DownloadTaskFiles::TodoPath() const {
  std::lock_guard lock(todo_mutex_);
  return todo_path_;
}

std::string DownloadTaskFiles::DonePath() const {
  std::lock_guard lock(done_mutex_);
  return done_path_;
}

std::vector<DownloadTask> DownloadTaskFiles::TodoList() const {
  std::lock_guard lock(todo_mutex_);
  return todo_;
}

std::vector<DownloadTask> DownloadTaskFiles::DoneList() const {
  std::lock_guard lock(done_mutex_);
  return done_;
}

}  // namespace LURNA
