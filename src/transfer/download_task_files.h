#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "LuNetwork/download_task.h"

namespace LURNA {

// The download manager's memory across restarts: a to-do list of every task
// it queued and a done list of every task a worker finished, each kept in a
// JSON file in the cache folder of the logger's application name:
//   <cache>/downloadmanager/lums_dlm_todo_profileid.json
//   <cache>/downloadmanager/lums_dlm_done_profileid.json
// Both files read {"data": [{"url", "file", "path", "status", "priority"}]}
// and are replaced atomically at every addition. A file that does not parse
// (or is not of that form) is renamed to NAME.bad and read as empty; earlier
// damaged copies move to NAME.bad.1, NAME.bad.2, ... and the ten newest are
// kept (removing an older one is logged as a WARN).
//
// Until Init() (and after Reset()) additions change nothing and no file is
// written. Thread-safe: the to-do list and file are guarded by todo_mutex_,
// the done ones by done_mutex_; operations on both take todo_mutex_ first.
class DownloadTaskFiles {
 public:
  static constexpr const char* kTodoBaseName = "lums_dlm_todo";
  static constexpr const char* kDoneBaseName = "lums_dlm_done";

  DownloadTaskFiles() = default;
  DownloadTaskFiles(const DownloadTaskFiles&) = delete;
  DownloadTaskFiles& operator=(const DownloadTaskFiles&) = delete;

  // Computes both paths (creating the folder) once; returns initialised.
  bool Init();
  [[nodiscard]] bool IsInitialized() const;
  // <cache folder>/downloadmanager/<baseName>_profileid.json; "" (logged)
  // when the folder cannot be made.
  [[nodiscard]] static std::string SetFileName(const std::string& baseName);
  // Writes `list` to `path` (status 105 for every entry, see the manager).
  static void SaveDownloadTaskFile(const std::string& path, const std::vector<DownloadTask>& list);
  // Replaces `list` by the tasks of the file; a missing or damaged file
  // leaves it empty (a damaged one is kept as NAME.bad, see above).
  static void LoadDownloadTaskFile(const std::string& path, std::vector<DownloadTask>& list);

  void LoadAll();
  // Address -> first to-do task for every address that no done task has.
  void GetPendingTasks(std::map<std::string, DownloadTask>& pending);
  void AddTodo(const DownloadTask& task);
  void AddDone(const DownloadTask& task);
  // Removes the done file, then the to-do file, each when it exists.
  void DeleDownloadTaskFile();
  void ClearLists();
  // Marks the store not initialised; paths and lists stay.
  void Reset();

  [[nodiscard]] std::string TodoPath() const;
  [[nodiscard]] std::string DonePath() const;
  [[nodiscard]] std::vector<DownloadTask> TodoList() const;
  [[nodiscard]] std::vector<DownloadTask> DoneList() const;

 private:
  mutable std::mutex todo_mutex_;
  bool initialised_ = false;  // guarded by todo_mutex_ and done_mutex_ (both to change)
  std::string todo_path_;     // guarded by todo_mutex_
  std::vector<DownloadTask> todo_;  // guarded by todo_mutex_

  mutable std::mutex done_mutex_;
  std::string done_path_;           // guarded by done_mutex_
  std::vector<DownloadTask> done_;  // guarded by done_mutex_
};

}  // namespace LURNA
