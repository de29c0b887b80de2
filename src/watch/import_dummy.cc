/*
 * Keeps a list of watch-folder records in memory and mirrors it to one JSON file. Load fixes the
 * file's path and replaces the whole list; the record methods then change it in memory only, and
 * nothing reaches the disk until Save. Load therefore has to come before Save. File events touch
 * no record: an added file only enters a set of paths, which is not stored. One mutex guards list,
 * path and set.
 */
#include "watch/import_dummy.h"

#include <filesystem>

#include "foundation/app_folders.h"
#include "foundation/file_utils.h"
#include "foundation/json_array.h"
#include "foundation/json_object.h"
#include "foundation/log_escape.h"
#include "foundation/logger.h"
#include "foundation/no_destructor.h"
#include "foundation/time_utils.h"

namespace LURNA {
namespace {

constexpr char kProfile[] = "LuSync";
constexpr char kStateFolder[] = "watchfolder";

// Each value is read only if its JSON type matches, so a value of another type leaves the field at
// its WatchFolder default instead of failing the whole load.
WatchFolder RecordFromJson(const JsonObject& element) {
  WatchFolder record;
  if (element.GetType("id") == JsonType::kInt) element.GetInt("id", record.id);
  if (element.GetType("path") == JsonType::kString) element.GetString("path", record.path);
  if (element.GetType("status") == JsonType::kString) element.GetString("status", record.status);
  if (element.GetType("scan_time") == JsonType::kString) element.GetString("scan_time", record.scan_time);
  if (element.GetType("num_imported") == JsonType::kInt) element.GetInt("num_imported", record.num_imported);
  if (element.GetType("num_total") == JsonType::kInt) element.GetInt("num_total", record.num_total);
  return record;
}

// The keys must stay the same as in RecordFromJson. update_time and num_unknown are not written,
// so they last only as long as the list in memory.
JsonObject RecordToJson(const WatchFolder& record) {
  JsonObject element;
  element.SetInt("id", record.id);
  element.SetString("path", record.path);
  element.SetString("status", record.status);
  element.SetString("scan_time", record.scan_time);
  element.SetInt("num_imported", record.num_imported);
  element.SetInt("num_total", record.num_total);
  return element;
}

}  // namespace

ImportDummy& ImportDummy::Default() {
  // The language makes the first initialization of a local static thread-safe, so concurrent first
  // callers get the same object.
  static NoDestructor<ImportDummy> sink;
  return *sink;
}

void ImportDummy::Load() {
  const std::string folder = GetCacheFolder(kProfile, "") + "/" + kStateFolder;
  CheckCreateDirectory(folder);
  const std::string path = folder + "/lums_watch_" + "profileid" + ".json";

  // Filled without the lock, so other threads can go on using the old list while the file is read
  // and parsed.
  std::vector<WatchFolder> loaded;
  Json content;
  bool readable = content.LoadFromFile(path);
  // A missing file is no error: nothing is renamed and the list starts empty.
  if (!readable && Exists(path)) {
    // Kept for a look by hand before the next Save replaces it.
    std::error_code ec;
    std::filesystem::rename(path, path + ".bad", ec);
    LU_LOG(WARN, "[ImportDummy] unreadable state file kept as %s.bad", LogEscape(path).c_str());
  }
  if (readable && content.GetType() == JsonType::kObject) {
    JsonArray data;
    if (JsonObject(content).GetType("data") == JsonType::kArray && JsonObject(content).GetArray("data", data)) {
      for (unsigned i = 0; i < data.Size(); ++i) {
        JsonObject element;
        if (data.GetType(i) == JsonType::kObject) data.GetObject(i, element);
        WatchFolder record = RecordFromJson(element);
        if (record.status != WatchFolderStatus::kDeleted) loaded.push_back(std::move(record));
      }
    }
  }
  // Path and list change under one lock, so no caller sees the new path with the old list. After
  // an unreadable file the list is empty, but the path is set and Save works.
  std::lock_guard lock(mutex_);
  state_file_ = path;
  folders_ = std::move(loaded);
}

void ImportDummy::Save() {
  std::lock_guard lock(mutex_);
  // Before Load there is no path to write to, so the call does nothing.
  if (state_file_.empty()) return;
  JsonArray data;
  for (const auto& record : folders_) data.Add(RecordToJson(record));
  JsonObject content;
  content.Set("data", data);
  (void)content.SaveToFile(state_file_);
}

ImportOutcome ImportDummy::OnFileAdded(const std::string& path) {
  LU_LOG(DEBUG, "\t[+] File: %s", LogEscape(path).c_str());
  std::lock_guard lock(mutex_);
  // insert reports true in second only for a path not yet in the set: the first call with
  // "/a/x.jpg" gives kRecorded, the next kKnown. Neither is kRetry, so the importer need not keep
  // the file cached.
  return handed_over_.insert(path).second ? ImportOutcome::kRecorded : ImportOutcome::kKnown;
}
void ImportDummy::OnDirAdded(const std::string& path) { LU_LOG(DEBUG, "\t[+] Dir: %s", LogEscape(path).c_str()); }
void ImportDummy::OnFileRemoved(const std::string& path) { LU_LOG(DEBUG, "\t[-] File: %s", LogEscape(path).c_str()); }
void ImportDummy::OnDirRemoved(const std::string& path) { LU_LOG(DEBUG, "\t[-] Dir: %s", LogEscape(path).c_str()); }
bool ImportDummy::HasFile(const std::string&) { return false; }
// With false for every directory, the importer never skips one as already known.
bool ImportDummy::HasDir(const std::string&) { return false; }

void ImportDummy::GetWatchFolders(std::vector<WatchFolder>& out) {
  std::lock_guard lock(mutex_);
  out = folders_;
}

bool ImportDummy::AddWatchFolder(const WatchFolder& folder) {
  std::lock_guard lock(mutex_);
  // An existing record keeps its status and counts; the result is true either way.
  if (FindLocked(folder.path) == nullptr) folders_.push_back(folder);
  return true;
}

bool ImportDummy::DeleteWatchFolder(const std::string& path) {
  const std::string now = NowUtc();
  std::lock_guard lock(mutex_);
  // Goes through the whole list rather than using FindLocked, because Load does not filter out
  // repeated paths. Marked records are still returned by GetWatchFolders until the next Load.
  for (auto& record : folders_) {
    if (record.path != path) continue;
    record.num_imported = 0;
    record.num_total = 0;
    record.status = WatchFolderStatus::kDeleted;
    record.update_time = now;
  }
  return true;
}

bool ImportDummy::GetWatchFolder(const std::string&, WatchFolder&) { return false; }

bool ImportDummy::SetWatchFolderStatus(const std::string& path, const std::string& status) {
  const std::string now = NowUtc();
  std::lock_guard lock(mutex_);
  // The pointer leads into folders_, so it may be used only while the lock is held: a push_back or
  // a Load can invalidate it.
  WatchFolder* record = FindLocked(path);
  if (record == nullptr) return false;
  record->status = status;
  record->update_time = now;
  return true;
}

bool ImportDummy::SetWatchFolderScanTime(const std::string& path, const std::string& scanTime) {
  const std::string now = NowUtc();
  std::lock_guard lock(mutex_);
  WatchFolder* record = FindLocked(path);
  if (record == nullptr) return false;
  record->scan_time = scanTime;
  record->update_time = now;
  return true;
}

bool ImportDummy::AddImportedCount(const std::string& path, int count) {
  const std::string now = NowUtc();
  std::lock_guard lock(mutex_);
  WatchFolder* record = FindLocked(path);
  if (record == nullptr) return false;
  // With 4 imported of 10, a count of 3 gives 3 imported of 13.
  record->num_imported = count;
  record->num_total += count;
  record->update_time = now;
  return true;
}

bool ImportDummy::SetWatchFolderCounts(const std::string& path, int total, int imported, int unknown) {
  const std::string now = NowUtc();
  std::lock_guard lock(mutex_);
  WatchFolder* record = FindLocked(path);
  if (record == nullptr) return false;
  record->num_total = total;
  record->num_imported = imported;
  record->num_unknown = unknown;
  record->update_time = now;
  return true;
}

std::string ImportDummy::StateFilePath() const {
  // The copy for the caller is made before the lock is released.
  std::lock_guard lock(mutex_);
  return state_file_;
}

WatchFolder* ImportDummy::FindLocked(const std::string& path) {
  for (auto& record : folders_) {
    if (record.path == path) return &record;
  }
  return nullptr;
}

}  // namespace LURNA
