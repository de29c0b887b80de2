// The library's music: tags into track descriptions, albums to the cloud.
#include <functional>
#include <utility>

#include "foundation/log_escape.h"
#include "foundation/logger.h"
#include "library/audio_tags.h"
#include "library/library_manager.h"

namespace LURNA {

// Opens through user_files_ and passes the handle on together with the path. A failed open is only
// logged: the closed handle still goes on, and the free function decides the result.
bool LibraryManager::GetMusicMeta(const std::string& path, MediaInfo& info) {
  std::error_code ec;
  platform::RegularFile file = user_files_.Open(path, ec);
  if (!file.is_open()) {
    LU_LOG(DEBUG, "[LibraryManager] tags not read, %s: %s", ec.message().c_str(), LogEscape(path).c_str());
  }
  // The qualifier is needed: inside this class the bare name finds the member, which hides the
  // free function.
  return LURNA::GetMusicMeta(std::move(file), path, info);
}

bool LibraryManager::SyncAlbumDir(const std::string& directory, bool sync) {
  return album_sync_.SyncAlbumDir(directory, sync);
}

// Syncs like SyncAlbumDir with sync set to true, and hands stopping down to album_sync_. It
// returns nothing, so a false result shows only in the log.
void LibraryManager::SyncQueuedAlbumDir(const std::string& directory, const std::function<bool()>& stopping) {
  if (!album_sync_.SyncAlbumDir(directory, true, stopping)) {
    LU_LOG(ERROR, "ERROR: cannot add album dir! path: %s", LogEscape(directory).c_str());
  }
}

bool LibraryManager::AlbumSink::GetMediaInfo(const std::string& path, MediaInfo& out) {
  return library_.GetMediaInfo(path, out);
}

// Unlike GetMusicMeta, a file that cannot be opened ends here with false and out untouched.
bool LibraryManager::AlbumSink::ReadTags(const std::string& path, AudioTags& out) {
  std::error_code ec;
  platform::RegularFile file = library_.user_files_.Open(path, ec);
  if (!file.is_open()) {
    LU_LOG(DEBUG, "[LibraryManager] tags not read, %s: %s", ec.message().c_str(), LogEscape(path).c_str());
    return false;
  }
  return AudioTagReader::GetInstance().ReadTags(std::move(file), path, out, false);
}

void LibraryManager::AlbumSink::OnAlbumSynced(const std::string& album, const std::string& syncTime) {
  RecentSyncedItem item;
  item.type = "album";
  item.title = album;
  item.sync_time = syncTime;
  library_.AddRecentSynced(std::move(item));
}

}  // namespace LURNA
