// The importer's folder records: adding, removing and finding watch folders.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <utility>

#include "foundation/file_utils.h"
#include "foundation/log_escape.h"
#include "foundation/logger.h"
#include "foundation/normal_path.h"
#include "platform/files.h"
#include "watch/watch_folder_importer.h"
#include "watch/watch_folder_paths.h"

namespace fs = std::filesystem;

namespace LURNA {

using watch_paths::IsBelow;
using watch_paths::Normal;

// Follows the links in a path with fs::canonical. When that fails, as for a folder that is not
// there, the path comes back unchanged, so callers treat an equal result as "no other spelling
// known" and need no error case.
std::string WatchFolderImporter::Resolved(const std::string& normal) {
  std::error_code ec;
  fs::path real = fs::canonical(normal, ec);
  return ec ? normal : real.string();
}

// Collects the identities of the folders above a path, leaving out the path itself, so that
// FindOverlap can tell "inside" from "same". Both the given spelling and the link-resolved one are
// climbed, since they can pass through different parents.
std::vector<platform::DirectoryId> WatchFolderImporter::IdsAbove(const std::string& normal) {
  std::vector<platform::DirectoryId> ids;
  auto add_folders_above = [&ids](const std::string& path) {
    // The parent is taken before its id is read: /a/b yields /a and then /, where
    // has_relative_path() turns false and the climb ends with the root included.
    for (fs::path folder(path); folder.has_relative_path();) {
      folder = folder.parent_path();
      // A parent without an id is passed over and the climb goes on, so one unreadable step does
      // not hide the folders above it.
      if (const auto id = platform::DirectoryIdOf(folder.string())) ids.push_back(*id);
    }
  };
  add_folders_above(normal);
  if (const std::string resolved = Resolved(normal); resolved != normal) add_folders_above(resolved);
  return ids;
}

// Climbs from folder up to path, testing folder itself but not path: for /media and /media/x/films
// it looks at /media/x/films and /media/x. An entry that cannot be read counts as no link.
bool WatchFolderImporter::HasLinkBelow(const std::string& path, const std::string& folder) {
  for (fs::path below(folder); below.string() != path && below.has_relative_path(); below = below.parent_path()) {
    std::error_code ec;
    // symlink_status looks at the entry itself; fs::status would follow the link and report what
    // it points to.
    if (fs::is_symlink(fs::symlink_status(below, ec))) return true;
  }
  return false;
}

// Passes nullptr for the stored record, so the folder is taken as new and gets a first scan. The
// activity is handed on untested, because the locked part tests it after it has judged the path.
bool WatchFolderImporter::AddWatchFolder(const std::string& path) {
  const Activity activity(*this);
  std::lock_guard op(folders_op_mutex_);
  return AddWatchFolderLocked(activity, path, nullptr);
}

// Needs folders_op_mutex_ held, so that the overlap found early still holds when the folder is
// recorded. The order is: judge the path, set the watch, remove nested folders, record the folder,
// start its scan. Refusals before the watch is set change nothing; exceptions end here as false.
bool WatchFolderImporter::AddWatchFolderLocked(const Activity& activity, const std::string& given,
                                               const WatchFolder* stored) {
  try {
    std::string path;
    if (!MakeNormalAbsolutePath(given, path) || !IsValidDirectory(path)) {
      LU_LOG(ERROR, "ERROR: invalid directory! path: %s", LogEscape(given).c_str());
      return false;
    }
    // A folder given through a link is judged by where it leads as well.
    const std::string target = Resolved(path);
    // Both spellings are tested, so a harmless-looking link to a filtered folder is refused just
    // like the folder itself.
    if (IsMediaFiltered(path, Entry::kRoot) || IsMediaFiltered(target, Entry::kRoot)) {
      LU_LOG(ERROR, "ERROR: cannot add watchfolder! filtered folder (system, hidden, cache, sample or trailer): %s",
             LogEscape(path).c_str());
      return false;
    }
    const Overlap overlap = FindOverlap(path, target);
    if (!overlap.owner.empty()) {
      LU_LOG(ERROR, "ERROR: cannot add watchfolder! inside watch folder %s: %s", LogEscape(overlap.owner).c_str(),
             LogEscape(path).c_str());
      return false;
    }
    if (!overlap.same.empty()) {
      LU_LOG(ERROR, "ERROR: watchfolder exists! path: %s", LogEscape(overlap.same).c_str());
      return false;
    }
    if (const std::string other = NestedUnderOtherSpelling(path, overlap); !other.empty()) {
      LU_LOG(ERROR,
             "ERROR: cannot add watchfolder! it holds watch folder %s through a link or a mount, whose files are "
             "recorded under that spelling: %s",
             LogEscape(other).c_str(), LogEscape(path).c_str());
      return false;
    }
    // Comes after the path checks, so a bad or overlapping path is reported as such even while the
    // importer is stopped. From here on the watcher is used, which a failed activity cannot give.
    if (!activity) {
      LU_LOG(ERROR, "ERROR: cannot watch folder! the importer is not started: %s", LogEscape(path).c_str());
      return false;
    }
    IWatchFolder& watcher = *activity.watcher();
    // An id of 0 means no watch. Another value here is a watch the folder list did not show, and a
    // second one on the same path is refused.
    if (watcher.FindWatchId(path) != 0) {
      LU_LOG(ERROR, "ERROR: watchfolder already exists!");
      return false;
    }
    const int id = watcher.AddWatchFolder(path, true);
    if (id <= 0) {
      LU_LOG(ERROR, "ERROR: cannot watch folder! path: %s", LogEscape(path).c_str());
      return false;
    }
    if (Stopping(activity.generation())) {
      // Stopped meanwhile: the watcher went with the start it belonged to.
      LU_LOG(WARN, "[WatchFolderImporter] %s is not added: the importer stopped meanwhile", LogEscape(path).c_str());
      return false;
    }
    // The folders inside go only once the new watch stands, so that a
    // refused watch loses nothing; their files are counted by the new folder.
    for (const auto& folder : overlap.nested) {
      LU_LOG(LOG, "[WatchFolderImporter] watch folder %s takes over %s", LogEscape(path).c_str(),
             LogEscape(folder).c_str());
      DelWatchFolderLocked(activity, folder);
    }
    const Recorded entry = AddWatchFolderEntry(path, target, id, stored);
    // Without a stored record the new watch is taken back, so that no watch is left running for a
    // folder that is not listed.
    if (entry == Recorded::kNotStored) {
      watcher.RemoveWatchFolder(id);
      return false;
    }
    LU_LOG(LOG, "[WatchFolderImporter] watch folder %s added", LogEscape(path).c_str());
    WarnMissingWatches(path, watcher, id);
    // kNoScan is a success too: the folder is watched, but its earlier scan is recent enough or a
    // record for the path was already there.
    if (entry == Recorded::kScan) StartFirstScan(path);
    return true;
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "Error in WatchFolderImporter::AddWatchFolder: %s", LogEscape(e.what()).c_str());
    return false;
  }
}

void WatchFolderImporter::WarnMissingWatches(const std::string& path, IWatchFolder& watcher, int watch_id) {
  const size_t missing = watcher.MissingWatches(watch_id);
  if (missing == 0) return;
  LU_LOG(WARN,
         "[WatchFolderImporter] %s is watched in part: %zu directories are not watched, the inotify watch limit "
         "(fs.inotify.max_user_watches) is reached; they are watched and scanned once the limit allows",
         path.c_str(), missing);
}

// Rebuilds the folder list from the sink at start. Stored folders go through the same checks as
// new ones, but with their record at hand, so that a recent scan is not repeated; folders that are
// not there are listed as disconnected.
void WatchFolderImporter::LoadWatchFolders(const Activity& activity) {
  ImportInterface* sink = Sink();
  std::vector<WatchFolder> stored;
  sink->Load();
  sink->GetWatchFolders(stored);
  {
    // The locks are taken in the order folders_op_mutex_, cache_mutex_, folder_mutex_, as when
    // adding and removing; another order could deadlock. The block ends before the loop, which
    // takes folders_op_mutex_ anew for each folder.
    std::lock_guard op(folders_op_mutex_);
    std::lock_guard cache(cache_mutex_);
    std::lock_guard lock(folder_mutex_);
    folders_.clear();
    // Files still waiting from an earlier start belong to whichever folder is added again.
    for (auto& [file, entry] : import_cache_) {
      // An empty watch_folder marks an entry as free to take: AdoptEntriesLocked passes over
      // entries that still name a folder.
      entry.watch_folder.clear();
      entry.walk = 0;
    }
  }
  for (const auto& folder : stored) {
    if (Stopping(activity.generation())) return;
    if (folder.status == WatchFolderStatus::kDeleted) continue;
    std::string path;
    if (!MakeNormalAbsolutePath(folder.path, path)) {
      LU_LOG(ERROR, "ERROR: stored watch folder is no absolute path, not watched: %s", LogEscape(folder.path).c_str());
      continue;
    }
    std::lock_guard op(folders_op_mutex_);
    // The path stands in for its own target, as a missing folder has no links to follow. If the
    // same folder is listed already, no disconnected entry is made and the normal add refuses the
    // record.
    if (!IsValidDirectory(path) && FindOverlap(path, path).same.empty()) {
      // Unplugged, or moved away while the daemon was stopped: it is watched once it is back.
      AddDisconnectedEntry(path, folder);
      continue;
    }
    // One spelling per folder: a stored record of another spelling is replaced once the folder is watched.
    if (AddWatchFolderLocked(activity, path, &folder) && path != folder.path) sink->DeleteWatchFolder(folder.path);
  }
}

// Sorts the listed folders by their relation to path: the same folder, an owner above it, or
// nested below it. The first test that fits decides for each folder, cheap spelling tests before
// identities read from disk. The same and owner slots keep their first find; nested collects every
// one.
WatchFolderImporter::Overlap WatchFolderImporter::FindOverlap(const std::string& path, const std::string& target) {
  struct Known {
    std::string folder;
    std::string target;
  };
  std::vector<Known> known;
  {
    std::lock_guard lock(folder_mutex_);
    for (const auto& [folder, state] : folders_) {
      if (state.record.status == WatchFolderStatus::kDeleted) continue;
      // An entry without a target is compared by its own spelling in both tests.
      known.push_back(Known{folder, state.target.empty() ? folder : state.target});
    }
  }
  // The folders are looked at outside the lock: a look may wait for a disk.
  Overlap overlap;
  // Without an id for path, as when it does not exist, the identity tests below are skipped and
  // spelling alone decides.
  const std::optional<platform::DirectoryId> id = platform::DirectoryIdOf(path);
  // Filled when the first folder needs it and then kept, so the parents of path are read from disk
  // at most once per call.
  std::optional<std::vector<platform::DirectoryId>> above;
  auto note = [&overlap](std::string& slot, const std::string& folder) {
    if (slot.empty()) slot = folder;
  };
  for (const Known& k : known) {
    // By spelling, as given and with links resolved.
    if (k.folder == path || k.target == target) {
      note(overlap.same, k.folder);
      continue;
    }
    // IsBelow takes the upper folder first: with /media listed and /media/films given, /media
    // becomes the owner. The next test swaps the two to find nested folders.
    if (IsBelow(k.folder, path) || IsBelow(k.target, target)) {
      note(overlap.owner, k.folder);
      continue;
    }
    if (IsBelow(path, k.folder) || IsBelow(target, k.target)) {
      overlap.nested.push_back(k.folder);
      continue;
    }
    // By identity: one directory however it is reached (a bind mount, a
    // link on the way).
    const std::optional<platform::DirectoryId> folder_id = platform::DirectoryIdOf(k.folder);
    if (!id || !folder_id) continue;
    if (*folder_id == *id) {
      note(overlap.same, k.folder);
      continue;
    }
    if (!above) above = IdsAbove(path);
    // Example: /mnt/films is watched and bind-mounted at /srv/disk. For /srv/disk/new the ids
    // above include that of /srv/disk, which equals that of /mnt/films, so /mnt/films is the owner
    // though no spelling matches.
    if (std::find(above->begin(), above->end(), *folder_id) != above->end()) {
      note(overlap.owner, k.folder);
      continue;
    }
    // The reverse question, whether path is one of the folders above this one. These parents
    // differ for each listed folder, so they cannot be kept as those of path are.
    const std::vector<platform::DirectoryId> folder_above = IdsAbove(k.folder);
    if (std::find(folder_above.begin(), folder_above.end(), *id) != folder_above.end()) {
      overlap.nested.push_back(k.folder);
    }
  }
  return overlap;
}

// Returns the first nested folder that a walk from path would miss or name differently, or "" when
// all can be taken over. Example: adding /media when /home/films is listed and leads to
// /media/films; the walk would record /media/films/a.mkv, while the known files stand under
// /home/films.
std::string WatchFolderImporter::NestedUnderOtherSpelling(const std::string& path, const Overlap& overlap) {
  // Its walk would name their files by another path, or not reach them
  // (links to folders are not followed).
  for (const std::string& folder : overlap.nested) {
    if (!IsBelow(path, folder) || HasLinkBelow(path, folder)) return folder;
  }
  return "";
}

// Stores the folder in the sink first and lists it in folders_ after, so kNotStored leaves the
// list as it was. Without a sink the folder lives in memory alone. The result tells the caller
// whether a first scan is due; none is started here.
WatchFolderImporter::Recorded WatchFolderImporter::AddWatchFolderEntry(const std::string& path,
                                                                      const std::string& target, int watch_id,
                                                                      const WatchFolder* stored) {
  // A stored folder whose scan finished less than a day ago holds what it
  // held then; the daily rescan and the watch take it from there.
  bool finished = false;
  int64_t age = 0;
  if (stored != nullptr && stored->status == WatchFolderStatus::kScanned) {
    const int64_t scan_time = watch_paths::ScanTimeOf(*stored);
    age = clock_.Seconds() - scan_time;
    // A time of 0 or less does not count as a scan, and a negative age means the clock was set
    // back; both lead to a new scan. RescanPass uses the same kRescanAge, so a folder skipped here
    // becomes due there once its age passes that limit.
    finished = scan_time > 0 && age >= 0 && age <= kRescanAge;
  }
  WatchFolder record;
  record.id = 0;
  record.path = path;
  record.status = WatchFolderStatus::kWatching;
  record.scan_time = "0";
  record.update_time = "0";
  if (finished) {
    record = *stored;
    record.path = path;
    // The queue count is that of an earlier run; AdoptEntriesLocked counts the files waiting now
    // from zero.
    record.num_queued = 0;
  }
  if (ImportInterface* sink = Sink()) {
    if (!sink->AddWatchFolder(record)) {
      LU_LOG(ERROR, "[WatchFolderImporter] watch folder %s is not added: it could not be stored",
             LogEscape(path).c_str());
      return Recorded::kNotStored;
    }
    // Listed with the id the sink gave it.
    WatchFolder kept;
    if (sink->GetWatchFolder(path, kept)) record.id = kept.id;
    if (!finished) {
      sink->SetWatchFolderStatus(path, WatchFolderStatus::kWatching);
    } else if (stored->path != path) {
      sink->SetWatchFolderStatus(path, WatchFolderStatus::kScanned);
      sink->SetWatchFolderScanTime(path, record.scan_time);
      sink->SetWatchFolderCounts(path, record.num_total, record.num_imported, record.num_unknown);
    }
  }
  bool busy = false;
  {
    std::lock_guard cache(cache_mutex_);
    std::lock_guard lock(folder_mutex_);
    auto [it, inserted] = folders_.try_emplace(path);
    if (!inserted) return Recorded::kNoScan;  // a record already there for the path stays
    FolderState& state = it->second;
    state.record = record;
    state.target = target;
    state.watch_id = watch_id;
    state.phase = finished ? Phase::kWalked : Phase::kWatching;
    state.told_status = record.status;
    state.counted = record.num_total;
    AdoptEntriesLocked(path, state);
    // Adopted files make a folder with a finished scan busy again. That is noted here and
    // published after both locks are released.
    busy = finished && state.record.num_queued > 0;
  }
  if (busy) Publish(path);
  if (finished) {
    LU_LOG(LOG, "[WatchFolderImporter] %s was scanned %lld s ago: not scanned again at start", LogEscape(path).c_str(),
           static_cast<long long>(age));
  }
  return finished ? Recorded::kNoScan : Recorded::kScan;
}

// Lists a folder that is not there without setting a watch, keeping its stored counts and scan
// time. An entry already listed for the path wins and nothing is changed.
void WatchFolderImporter::AddDisconnectedEntry(const std::string& path, const WatchFolder& stored) {
  {
    std::lock_guard cache(cache_mutex_);
    std::lock_guard lock(folder_mutex_);
    auto [it, inserted] = folders_.try_emplace(path);
    if (!inserted) return;
    FolderState& state = it->second;
    state.record = stored;
    state.record.path = path;
    state.record.status = WatchFolderStatus::kDisconnected;
    state.told_status = WatchFolderStatus::kDisconnected;
    state.target = path;
    state.phase = Phase::kDisconnected;
    state.counted = stored.num_total;
    // Also sets num_queued, just copied from the stored record, to 0. It must follow the insertion
    // and the copy, because it looks the folder up in folders_.
    DropEntriesLocked(path);
  }
  if (ImportInterface* sink = Sink()) sink->SetWatchFolderStatus(path, WatchFolderStatus::kDisconnected);
  LU_LOG(WARN,
         "[WatchFolderImporter] watch folder %s is not there: DISCONNECTED; it is watched and scanned once "
         "it is back",
         path.c_str());
}

// Gives the waiting files below path that have no folder to this one, raising num_queued by one
// for each: two such files take it from 0 to 2. Needs cache_mutex_ and folder_mutex_ held.
void WatchFolderImporter::AdoptEntriesLocked(const std::string& path, FolderState& state) {
  for (auto& [file, entry] : import_cache_) {
    if (!entry.watch_folder.empty() || !IsBelow(path, Normal(file))) continue;
    entry.watch_folder = path;
    entry.walk = 0;
    state.record.num_queued += 1;
  }
}

// Erases the waiting files that name this folder and returns how many there were. The folder
// itself may be unlisted; then just the files go. Needs cache_mutex_ and folder_mutex_ held.
size_t WatchFolderImporter::DropEntriesLocked(const std::string& path) {
  size_t dropped = 0;
  for (auto it = import_cache_.begin(); it != import_cache_.end();) {
    if (it->second.watch_folder == path) {
      it = import_cache_.erase(it);
      ++dropped;
    } else {
      ++it;
    }
  }
  if (dropped > 0) NoteLeftCacheLocked();
  auto state = folders_.find(path);
  if (state != folders_.end()) state->second.record.num_queued = 0;
  return dropped;
}

// Unlike AddWatchFolder, replaces a folder that is listed already: its old record and watch go and
// it is scanned afresh. A folder inside another one, or holding one under another spelling, is
// still refused.
bool WatchFolderImporter::AddWatchFolderMerging(const std::string& given) {
  const Activity activity(*this);
  if (!activity) return false;
  std::lock_guard op(folders_op_mutex_);
  try {
    std::string path;
    if (!MakeNormalAbsolutePath(given, path) || !IsValidDirectory(path)) return false;
    const std::string target = Resolved(path);
    if (IsMediaFiltered(path, Entry::kRoot) || IsMediaFiltered(target, Entry::kRoot)) return false;
    const Overlap overlap = FindOverlap(path, target);
    if (!overlap.owner.empty() || !NestedUnderOtherSpelling(path, overlap).empty()) return false;
    for (const auto& folder : overlap.nested) DelWatchFolderLocked(activity, folder);
    // Has to come before the watch id is looked up: the old watch on the same path would otherwise
    // be found and the add refused.
    if (!overlap.same.empty()) DelWatchFolderLocked(activity, overlap.same);
    IWatchFolder& watcher = *activity.watcher();
    if (watcher.FindWatchId(path) != 0) return false;
    const int id = watcher.AddWatchFolder(path, true);
    if (id <= 0) {
      LU_LOG(ERROR, "ERROR: cannot watch folder! path: %s", LogEscape(path).c_str());
      return false;
    }
    if (AddWatchFolderEntry(path, target, id, nullptr) == Recorded::kNotStored) {
      watcher.RemoveWatchFolder(id);
      return false;
    }
    WarnMissingWatches(path, watcher, id);
    {
      // The run state must not change between the test and the request, and StartScanOnceLocked
      // expects this lock. When the importer is not running, the folder is still added, just
      // without a scan.
      std::lock_guard control(control_mutex_);
      if (state_ == RunState::kRunning) StartScanOnceLocked(path);
    }
    Save();
    return true;
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "Error in WatchFolderImporter::AddWatchFolder: %s", LogEscape(e.what()).c_str());
    return false;
  }
}

// Sets watches for the sink's folders and records each as not yet scanned. The kScan result is not
// acted on, so no walk starts from here. A folder that fails is logged and the others go on.
void WatchFolderImporter::WatchStoredFolders() {
  const Activity activity(*this);
  ImportInterface* sink = Sink();
  if (sink == nullptr || !activity) return;
  std::lock_guard op(folders_op_mutex_);
  std::vector<WatchFolder> stored;
  sink->GetWatchFolders(stored);
  for (const auto& folder : stored) {
    std::string path;
    const int id = MakeNormalAbsolutePath(folder.path, path) ? activity.watcher()->AddWatchFolder(path, true) : 0;
    if (id <= 0) {
      LU_LOG(ERROR, "ERROR: cannot watch folder! path: %s", LogEscape(folder.path).c_str());
      continue;
    }
    if (AddWatchFolderEntry(path, Resolved(path), id, nullptr) == Recorded::kNotStored) {
      activity.watcher()->RemoveWatchFolder(id);
    }
  }
}

// The path has to be absolute but need not exist, so a folder that was unplugged or deleted can
// still be removed.
bool WatchFolderImporter::DelWatchFolder(const std::string& given) {
  std::string path;
  if (!MakeNormalAbsolutePath(given, path)) {
    LU_LOG(ERROR, "ERROR: invalid directory! path: %s", LogEscape(given).c_str());
    return false;
  }
  const Activity activity(*this);
  if (!activity) return false;
  std::lock_guard op(folders_op_mutex_);
  // Another spelling of a watched folder, through a link, names that folder.
  const Overlap overlap = FindOverlap(path, Resolved(path));
  // Owners and nested folders are ignored: naming a subfolder of a watch folder does not remove
  // the watch folder.
  return DelWatchFolderLocked(activity, overlap.same.empty() ? path : overlap.same);
}

// Removes in the order stored record, watch, list entry, so a failed store leaves all three in
// place. Needs folders_op_mutex_ held and an activity that has been tested, because its watcher is
// used without a check.
bool WatchFolderImporter::DelWatchFolderLocked(const Activity& activity, const std::string& path) {
  try {
    ImportInterface* sink = Sink();
    // The folder stays watched and listed unless its removal is stored.
    if (sink != nullptr && !sink->DeleteWatchFolder(path)) {
      LU_LOG(ERROR, "[WatchFolderImporter] watch folder %s is not removed: its removal could not be stored",
             LogEscape(path).c_str());
      return false;
    }
    const int id = activity.watcher()->FindWatchId(path);
    // A disconnected folder was listed without a watch, so finding no id is no error and the
    // removal goes on.
    if (id > 0) activity.watcher()->RemoveWatchFolder(id);
    RemoveWatchFolderEntry(path);
    if (sink != nullptr) sink->Save();
    return true;
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "Error in WatchFolderImporter::DelWatchFolder: %s", LogEscape(e.what()).c_str());
    return false;
  }
}

void WatchFolderImporter::RemoveWatchFolderEntry(const std::string& path) {
  size_t dropped = 0;
  bool existed = false;
  {
    // Its files still waiting go with it: a removed folder records nothing
    // more (a folder that takes it over finds them again).
    std::lock_guard cache(cache_mutex_);
    std::lock_guard lock(folder_mutex_);
    // Entries left behind would still name the removed folder, and AdoptEntriesLocked would pass
    // them over for good.
    dropped = DropEntriesLocked(path);
    existed = folders_.erase(path) > 0;
  }
  if (existed) {
    LU_LOG(LOG, "[WatchFolderImporter] watch folder %s removed; %zu files waiting to be imported were dropped",
           path.c_str(), dropped);
  }
}

// Replaces the contents of out with copies of the records, disconnected folders included, so the
// caller can read them without the lock.
int WatchFolderImporter::GetWatchFolders(std::vector<WatchFolder>& out) {
  std::lock_guard lock(folder_mutex_);
  out.clear();
  for (const auto& [path, state] : folders_) out.push_back(state.record);
  return static_cast<int>(out.size());
}

// Finds a folder by its listed spelling alone; a path through a link needs WatchSpelling first.
// When nothing is found, out keeps its old value.
bool WatchFolderImporter::FindWatchFolder(const std::string& path, WatchFolder& out) {
  std::lock_guard lock(folder_mutex_);
  auto it = folders_.find(Normal(path));
  if (it == folders_.end()) return false;
  out = it->second.record;
  return true;
}

// Runs change while folder_mutex_ is held, so change must be quick and must not call a method that
// takes that lock. The path has to be the listed spelling, as it is not normalized here.
bool WatchFolderImporter::UpdateRecord(const std::string& path, const std::function<void(WatchFolder&)>& change) {
  std::lock_guard lock(folder_mutex_);
  auto it = folders_.find(path);
  if (it == folders_.end()) return false;
  change(it->second.record);
  return true;
}

// Compares spellings and returns the first folder found above the path, or "". Needs folder_mutex_
// held.
std::string WatchFolderImporter::FindOwningLocked(const std::string& normal) const {
  for (const auto& [folder, state] : folders_) {
    if (IsBelow(folder, normal)) return folder;
  }
  return "";
}

// Turns a path into the spelling its watch folder uses, so that one file is not recorded under two
// names. It tries the path as given, then with links resolved, then by directory identity, and
// falls back to the normalized path when no folder fits.
std::string WatchFolderImporter::WatchSpelling(const std::string& path) {
  const std::string normal = Normal(path);
  {
    std::lock_guard lock(folder_mutex_);
    if (folders_.contains(normal) || !FindOwningLocked(normal).empty()) return normal;
  }
  // Where it leads: its folder with links resolved (a final link is an
  // entry of that folder), then the entry itself (a folder given as a link).
  const fs::path as_path(normal);
  std::vector<std::string> leads;
  if (as_path.has_parent_path() && as_path.has_filename()) {
    leads.push_back(Normal(Resolved(as_path.parent_path().string()) + "/" + as_path.filename().string()));
  }
  leads.push_back(Resolved(normal));
  std::vector<std::string> folders;
  {
    std::lock_guard lock(folder_mutex_);
    for (const std::string& lead : leads) {
      for (const auto& [folder, state] : folders_) {
        const std::string& target = state.target.empty() ? folder : state.target;
        if (lead == target) return folder;
        // Swaps the target for the folder's spelling: with /media/films leading to /disk/films,
        // the lead /disk/films/a.mkv becomes /media/films/a.mkv. For a target of "/" nothing is
        // cut, since its one character is the slash that has to separate the two parts.
        if (IsBelow(target, lead)) return folder + lead.substr(target == "/" ? 0 : target.size());
      }
    }
    // The names are copied so that their ids can be read from disk without holding the lock.
    for (const auto& [folder, state] : folders_) folders.push_back(folder);
  }
  // Reached by another way to the same directory (a bind mount): the
  // nearest folder on the path that is a watch folder names it.
  std::vector<std::pair<platform::DirectoryId, std::string>> ids;
  for (const std::string& folder : folders) {
    if (const auto id = platform::DirectoryIdOf(folder)) ids.emplace_back(*id, folder);
  }
  if (ids.empty()) return normal;
  for (fs::path on_way(normal);; on_way = on_way.parent_path()) {
    const std::string spelled = on_way.string();
    if (const auto id = platform::DirectoryIdOf(spelled)) {
      for (const auto& [folder_id, folder] : ids) {
        // Example: /mnt/films is also mounted at /srv/disk. For /srv/disk/new/a.mkv the climb
        // matches at /srv/disk, cuts those 9 characters and returns /mnt/films/new/a.mkv.
        if (folder_id == *id) return folder + normal.substr(spelled == "/" ? 0 : spelled.size());
      }
    }
    // Tested after the comparison, so the root is looked at too before the climb ends.
    if (!on_way.has_relative_path()) break;
  }
  return normal;
}

// Compares spellings without touching the disk, so it finds no folder for a path that reaches it
// through a link or another mount.
std::string WatchFolderImporter::FindOwningWatchFolder(const std::string& path) {
  // Files arrive under the spelling their folder was given in.
  const std::string normal = Normal(path);
  std::lock_guard lock(folder_mutex_);
  return FindOwningLocked(normal);
}

// Follows links and mounts, unlike FindOwningWatchFolder, and may therefore wait for a disk. A
// watch folder does not count as inside itself, since FindOverlap reports that case as the same
// folder.
bool WatchFolderImporter::IsInsideWatchFolder(const std::string& path) {
  const std::string normal = Normal(path);
  return !FindOverlap(normal, Resolved(normal)).owner.empty();
}

bool WatchFolderImporter::ContainsWatchFolder(const std::string& path) {
  const std::string normal = Normal(path);
  return !FindOverlap(normal, Resolved(normal)).nested.empty();
}

// Changes the record in memory, not the sink. It returns false if the folder has gone, which can
// happen when it is removed while PostFolderCount is still counting in the background.
bool WatchFolderImporter::SetTotalCount(const std::string& path, int count) {
  return UpdateRecord(path, [count](WatchFolder& record) { record.num_total = count; });
}

}  // namespace LURNA
