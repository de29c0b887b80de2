// The importer's folder walks and the filter every walk and file passes.
#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>

#include "foundation/file_utils.h"
#include "foundation/log_escape.h"
#include "foundation/logger.h"
#include "watch/watch_folder_importer.h"
#include "media/media_file_types.h"

namespace fs = std::filesystem;

namespace LURNA {
namespace {

constexpr std::array<const char*, 1> kExcludedExtensions = {".app"};
// Plain text prefixes of the lower-cased path; the Linux pseudo and system
// trees follow the original list.
constexpr std::array<const char*, 13> kSystemPrefixes = {
    "/etc", "/opt", "/sys", "/system", "/usr", "c:\\appdata", "c:\\program files", "c:\\windows",
    "/proc", "/dev", "/run", "/boot", "/var/lib"};
constexpr std::array<const char*, 2> kHiddenStarts = {".", "~"};
constexpr std::array<const char*, 7> kRootNames = {".", "c:", "c:\\", "c:\\appdata", "c:\\program files",
                                                   "c:\\windows", "/"};
// Names that mark what is no part of a collection: a whole folder name, a
// folder name's start, a file name's stem end. Titles such as "Trailer Park
// Boys" or "Cache (2005)" are not matched.
constexpr std::array<const char*, 5> kNoiseFolderNames = {"cache", "sample", "samples", "trailer", "trailers"};
constexpr const char* kNoiseFolderStart = "imovie ";
constexpr std::array<const char*, 4> kNoiseStemEnds = {"-trailer", ".trailer", "-sample", ".sample"};

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool StartsWithAny(const std::string& text, const auto& list) {
  return std::any_of(list.begin(), list.end(), [&text](const char* item) { return text.rfind(item, 0) == 0; });
}

bool EqualsAny(const std::string& text, const auto& list) {
  return std::any_of(list.begin(), list.end(), [&text](const char* item) { return text == item; });
}

bool EndsWithAny(const std::string& text, const auto& list) {
  return std::any_of(list.begin(), list.end(), [&text](const char* item) { return text.ends_with(item); });
}

// Whether the components below a watch folder's root hold a noise name: a
// folder named as caches, samples and trailers are, or starting "iMovie ";
// a file whose stem ends as a trailer's or a sample's does. `below` counts
// the last components that lie below the root; a file's own name is
// matched by its stem end alone.
bool HasNoiseName(const std::vector<std::string>& parts, size_t below, bool file, const std::string& stem) {
  const size_t folders = file && below > 0 ? below - 1 : below;
  const size_t first = parts.size() - below;
  for (size_t i = first; i < first + folders; ++i) {
    const std::string name = Lower(parts[i]);
    if (EqualsAny(name, kNoiseFolderNames) || name.starts_with(kNoiseFolderStart)) return true;
  }
  return file && below > 0 && EndsWithAny(Lower(stem), kNoiseStemEnds);
}

// The components after the root "/"; a trailing "/" adds the component ".".
std::vector<std::string> RelativeComponents(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start < path.size() && path[start] == '/') ++start;
  while (start < path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) {
      parts.push_back(path.substr(start));
      break;
    }
    if (slash > start) parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
    if (start == path.size()) parts.emplace_back(".");
  }
  return parts;
}

bool IsRealDirectory(const fs::directory_entry& entry) {
  std::error_code ec;
  return !entry.is_symlink(ec) && entry.is_directory(ec);
}

}  // namespace

bool WatchFolderImporter::IsMediaFiltered(const fs::path& p) const {
  return IsMediaFiltered(p, IsMediaFile(p.string()) ? Entry::kFile : Entry::kFolder);
}

bool WatchFolderImporter::IsMediaFiltered(const fs::path& p, Entry kind) const {
  try {
    const std::string whole = p.string();
    const std::string lower = Lower(whole);
    if (EqualsAny(Lower(GetFileExtension(whole)), kExcludedExtensions)) return true;
    if (StartsWithAny(lower, kSystemPrefixes)) return true;

    const std::vector<std::string> parts = RelativeComponents(whole);
    // "/" alone has the root as its last component.
    const std::string last = parts.empty() ? whole : parts.back();
    if (StartsWithAny(last, kHiddenStarts)) return true;

    const std::string parent = parts.size() >= 2 ? parts[parts.size() - 2] : std::string();
    if (StartsWithAny(parent, kHiddenStarts)) return true;
    // The noise names are looked for below the watch folder only: a disk
    // mounted at /mnt/Cache or a home folder named "sample" may hold one.
    // Outside every watch folder the whole path counts.
    size_t below = parts.size();
    {
      std::lock_guard lock(folder_mutex_);
      if (!parent.empty()) {
        for (const auto& excluded : excluded_paths_) {
          if (parent.size() >= excluded.size() &&
              parent.compare(parent.size() - excluded.size(), excluded.size(), excluded) == 0) {
            return true;
          }
        }
      }
      if (kind == Entry::kRoot || folders_.contains(whole)) {
        below = 0;
      } else if (const std::string owner = FindOwningLocked(whole); !owner.empty()) {
        below = parts.size() - RelativeComponents(owner).size();
      }
    }

    const size_t dot = last.rfind('.');
    const std::string stem = dot == std::string::npos ? last : last.substr(0, dot);
    if (stem.empty() || EqualsAny(Lower(stem), kRootNames)) return true;
    if (EqualsAny(lower, kRootNames)) return true;
    return HasNoiseName(parts, std::min(below, parts.size()), kind == Entry::kFile, stem);
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "IsMediaFiltered: %s", LogEscape(e.what()).c_str());
    return true;
  }
}

int WatchFolderImporter::ScanWatchFolder(const std::string& dir) {
  return ScanWalk(WatchSpelling(dir), nullptr, generation_.load());
}

int WatchFolderImporter::ScanWalk(const std::string& dir, const Walk* walk, uint64_t generation) {
  if (!IsValidDirectory(dir) || IsMediaFiltered(dir, Entry::kFolder)) return 0;
  int count = 0;
  try {
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (Stopping(generation)) break;
      // A folder removed, disconnected or scanned anew meanwhile: this walk is over.
      if (walk != nullptr && !WalkCurrent(*walk)) return count;
      const std::string path = entry.path().string();
      if (IsRealDirectory(entry)) {
        // Outside a watch folder's own walk, a folder that is (or lies in) a
        // watch folder reached another way is walked under its spelling.
        count += ScanWalk(walk != nullptr ? path : WatchSpelling(path), walk, generation);
      } else if (IsMediaFile(path) && (walk != nullptr ? PutInCache(path, walk) : AddMediaFile(path))) {
        ++count;
      }
    }
    if (walk != nullptr && !Stopping(generation) && !WalkCurrent(*walk)) return count;
    if (ImportInterface* sink = Sink()) sink->OnDirAdded(dir);
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "Error in WatchFolderImporter::ScanWatchFolder: %s", LogEscape(e.what()).c_str());
  }
  return count;
}

int WatchFolderImporter::ScanWatchFolderPreparation(const std::string& given) {
  const std::string dir = WatchSpelling(given);
  int count = 0;
  const ScanMark mark(*this, dir);
  try {
    ImportInterface* sink = Sink();
    const uint64_t generation = generation_.load();
    bool recorded = false;
    bool disconnected = false;
    {
      std::lock_guard lock(folder_mutex_);
      auto it = folders_.find(dir);
      recorded = it != folders_.end();
      disconnected = recorded && it->second.phase == Phase::kDisconnected;
    }
    if (disconnected) {
      // Back again: watched anew, and its first scan counts it from the start.
      if (IsValidDirectory(dir)) {
        const Activity activity(*this);
        std::lock_guard op(folders_op_mutex_);
        ReconnectLocked(activity, dir);
      }
      if (sink != nullptr) sink->Save();
      return 0;
    }
    if (!IsValidDirectory(dir)) {
      if (recorded) {
        Disconnect(dir, 0, "a scan found no directory there");
      } else if (sink != nullptr) {
        sink->SetWatchFolderStatus(dir, WatchFolderStatus::kDisconnected);
      }
      if (sink != nullptr) sink->Save();
      return 0;
    }
    if (recorded) {
      // A watch folder's scan counts its files anew.
      const Walk walk{dir, BeginWalk(dir, Phase::kScanning, true), generation};
      if (walk.serial != 0) {
        count = ScanWalk(dir, &walk, generation);
        EndWalk(dir, walk.serial);
      }
    } else {
      if (sink != nullptr) sink->SetWatchFolderStatus(dir, WatchFolderStatus::kScanning);
      const auto started = std::chrono::steady_clock::now();
      LU_LOG(LOG, "[WatchFolderImporter] scan of %s started", LogEscape(dir).c_str());
      count = ScanWalk(dir, nullptr, generation);
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      LU_LOG(LOG, "[WatchFolderImporter] scan of %s finished: %d files found in %.1f s", LogEscape(dir).c_str(), count,
             seconds);
      if (sink != nullptr) {
        sink->SetWatchFolderStatus(dir, WatchFolderStatus::kScanned);
        sink->SetWatchFolderScanTime(dir, std::to_string(clock_.Seconds()));
      }
    }
    if (sink != nullptr) sink->Save();
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "Error in WatchFolderImporter::ScanWatchFolderPreparation: %s", LogEscape(e.what()).c_str());
  }
  return count;
}

int WatchFolderImporter::ScanNewWatchFolder(const std::string& path) {
  const uint64_t generation = generation_.load();
  const ScanMark mark(*this, path);
  // The folder is looked up at every step: it may be removed or go away meanwhile.
  const Walk walk{path, BeginWalk(path, Phase::kCalculating, false), generation};
  if (walk.serial == 0) return 0;
  int total = 0;
  FirstScanWalk(path, &walk, generation, total, false);
  SetWalkEstimate(path, walk.serial, total);
  int queued = 0;
  FirstScanWalk(path, &walk, generation, queued, true);
  EndWalk(path, walk.serial);
  LU_LOG(VERBOSE, "%u files queued!", static_cast<unsigned>(queued));
  WatchFolder record;
  return FindWatchFolder(path, record) ? record.num_imported : 0;
}

int WatchFolderImporter::CountMediaFiles(const std::string& dir) {
  int count = 0;
  FirstScanWalk(dir, nullptr, generation_.load(), count, false);
  return count;
}

void WatchFolderImporter::FirstScanWalk(const std::string& dir, const Walk* walk, uint64_t generation, int& count,
                                        bool cache) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    LU_LOG(ERROR, "exception caught: %s: %s", LogEscape(ec.message()).c_str(), LogEscape(dir).c_str());
    return;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (Stopping(generation)) return;
    // Only the directories are filtered by their own names in this walk.
    const std::string path = it->path().string();
    if (IsRealDirectory(*it)) {
      if (walk != nullptr && !WalkCurrent(*walk)) return;  // removed or gone meanwhile
      FirstScanWalk(path, walk, generation, count, cache);
      continue;
    }
    if (!(IsVideoFile(path) || IsAudioFile(path)) || IsMediaFiltered(path, Entry::kFile)) continue;
    if (!cache) {
      // The estimate of the progress: regular files (links followed), by the
      // directory's own listing where it tells. A file the caching walk then
      // cannot open leaves the total when the walk ends.
      std::error_code type_ec;
      if (it->is_regular_file(type_ec)) ++count;
      continue;
    }
    try {
      std::error_code type_ec;
      if (PutInCache(path, walk, it->is_regular_file(type_ec) && !it->is_symlink(type_ec))) ++count;
    } catch (const std::exception& e) {
      LU_LOG(ERROR, "exception caught: %s", LogEscape(e.what()).c_str());
    }
  }
  if (ec) {
    LU_LOG(ERROR, "exception caught: %s: %s", LogEscape(ec.message()).c_str(), LogEscape(dir).c_str());
    return;
  }
  if (cache && !Stopping(generation) && (walk == nullptr || WalkCurrent(*walk)) &&
      !IsMediaFiltered(dir, Entry::kFolder)) {
    if (ImportInterface* sink = Sink()) sink->OnDirAdded(dir);
  }
}

}  // namespace LURNA
