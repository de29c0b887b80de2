// The import cache: files wait here until they can be handed to the sink.
#include <system_error>

#include "foundation/file_utils.h"
#include "foundation/logger.h"
#include "library/watch_folder_importer.h"
#include "media/media_file_types.h"
#include "platform/regular_file.h"

namespace LURNA {

bool WatchFolderImporter::AddMediaFile(const std::string& path) {
  try {
    return PutInCache(path, false, nullptr);
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "Error in WatchFolderImporter::AddMediaFile: %s", e.what());
    return false;
  }
}

bool WatchFolderImporter::IsImportableFile(const std::string& path, bool log, bool* lasting) {
  std::error_code ec;
  if (platform::RegularFile::Open(path, ec).is_open()) return true;
  if (log) {
    LU_LOG(DEBUG, "[WatchFolderImporter] skipped, %s: %s",
           platform::IsNotRegularError(ec) ? "not a regular file" : ec.message().c_str(), path.c_str());
  }
  if (lasting != nullptr) {
    // Gone, no regular file, or not ours to read; anything else (no free
    // descriptor, an I/O error) may pass at a later look.
    *lasting = platform::IsNotRegularError(ec) || ec == std::errc::no_such_file_or_directory ||
               ec == std::errc::not_a_directory || ec == std::errc::too_many_symbolic_link_levels ||
               ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
  }
  return false;
}

bool WatchFolderImporter::PutInCache(const std::string& path, bool counted, bool* newly_counted) {
  if (newly_counted != nullptr) *newly_counted = false;
  if (IsMediaFiltered(path)) return false;
  if (IsImageFile(path)) return false;
  if (!IsImportableFile(path, true)) return false;
  LU_LOG(EXTRAVERBOSE, "WatchFolderImporter::AddMediaFile: Detected File : %s", path.c_str());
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
      // The mark handed over now was this folder's; a mark of another folder stays.
      if (forget && it->second.watch_folder == item.watch_folder) {
        it->second.counted = it->second.counted && !item.counted;
      }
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
      bool lasting = true;
      if (!IsImportableFile(item.path, true, &lasting)) {
        finish(item, lasting);  // vanished, no longer a regular file, or unreadable: forgotten
        continue;
      }
      if (FileSize(item.path) == 0 || !watcher->IsFileReadable(item.path)) {
        finish(item, false);
        continue;
      }
      // A file the sink already holds (an earlier start, a rescan) is not handed over again.
      if (!sink->HasFile(item.path)) {
        LU_LOG(EXTRAVERBOSE, "WatchFolderImporter::CacheProcessor: Imported File : %s", item.path.c_str());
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
    LU_LOG(ERROR, "Error in WatchFolderImporter::CacheProcessor: %s", e.what());
    if (index < ready.size()) finish(ready[index++], false);
  }
  for (; index < ready.size(); ++index) finish(ready[index], false);
}

size_t WatchFolderImporter::CacheSizeForTest() {
  std::lock_guard lock(cache_mutex_);
  return import_cache_.size();
}

bool WatchFolderImporter::IsCachedForTest(const std::string& path) {
  std::lock_guard lock(cache_mutex_);
  return import_cache_.contains(path);
}

}  // namespace LURNA
