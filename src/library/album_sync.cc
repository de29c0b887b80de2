/*
 * Groups a directory's tracks by album tag and sends the cloud those albums whose content differs
 * from what was last sent. Tracks are found, described and grouped first; each album is then
 * reduced to a digest and compared with the record in sent_, and only changed albums are claimed
 * and uploaded. The record and the account it belongs to are shared between calls under mutex_,
 * which these methods do not hold during an upload. A claim is written before its upload, so an
 * album that is not sent must be withdrawn through ForgetAlbum.
 */
#include "library/album_sync.h"

#include <filesystem>
#include <system_error>

#include "cloud/cloud_manager.h"
#include "foundation/file_utils.h"
#include "foundation/hash.h"
#include "foundation/log_escape.h"
#include "foundation/logger.h"
#include "foundation/time_utils.h"
#include "library/audio_tags.h"
#include "media/media_file_types.h"
#include "media/media_info.h"

namespace LURNA {
namespace {

// Any change of a track's file or tags, or a track more or less, changes it.
std::string AlbumDigest(const std::vector<MediaInfo>& tracks) {
  std::string text;
  for (const MediaInfo& track : tracks) {
    text += track.ToJson().ToJsonString();
    text += '\n';
  }
  return Sha1Hex(text.data(), text.size());
}

}  // namespace

bool AlbumSyncSink::ReadTags(const std::string& path, AudioTags& out) {
  return AudioTagReader::GetInstance().ReadTags(path, out, false);
}

// True means the directory could be read, not that everything was sent: a stop, an unreadable
// track or a failed upload still returns true.
bool AlbumSync::SyncAlbumDir(const std::string& directory, bool sync, const std::function<bool()>& stopping) {
  if (!Exists(directory) || !IsValidDirectory(directory)) {
    LU_LOG(ERROR, "ERROR: invalid directory! dir: %s", LogEscape(directory).c_str());
    return false;
  }
  if (!sync) return true;

  std::vector<std::string> tracks;
  if (!SearchDirectChildrenForTracks(directory, tracks)) {
    LU_LOG(ERROR, "ERROR: failed to search tracks in dir! dir: %s", LogEscape(directory).c_str());
    return false;
  }
  LU_LOG(VERBOSE, "%d tracks found in dir: %s", static_cast<int>(tracks.size()), LogEscape(directory).c_str());

  std::map<std::string, std::vector<MediaInfo>> albums;
  auto stopped = [&] { return stopping && stopping(); };
  for (const std::string& track : tracks) {
    if (stopped()) return true;
    // A track without an album text is never sent: its tags alone say so,
    // and its description (a fingerprint) is not read for nothing.
    AudioTags tags;
    // When the tags cannot be read the track is not dropped; GetMediaInfo below decides instead.
    if (sink_.ReadTags(track, tags) && tags.album.empty()) continue;
    MediaInfo info;
    if (!sink_.GetMediaInfo(track, info)) {
      LU_LOG(WARN, "WARN: cannot retrive meta data from file! %s", LogEscape(track).c_str());
      continue;
    }
    LU_LOG(VERBOSE, "%s", info.ToJson().ToPrettyString().c_str());
    if (!info.id3tagAlbum.empty()) albums[info.id3tagAlbum].push_back(std::move(info));
  }

  AlbumDigests digests;
  for (const auto& [album, album_tracks] : albums) digests[album] = AlbumDigest(album_tracks);
  // Read once, so that claims and withdrawals in this call name the same account even if it
  // changes meanwhile.
  const int account_id = cloud_.GetAccountInfo().id;
  for (const std::string& album : ClaimChangedAlbums(account_id, directory, digests)) {
    if (stopped()) {
      // Not sent: the next sync of the directory sends it.
      ForgetAlbum(account_id, directory, album, digests[album]);
      // Goes on instead of leaving the loop, because the remaining claimed albums still need their
      // claims withdrawn.
      continue;
    }
    LU_LOG(VERBOSE, "syncing album: %s", LogEscape(album).c_str());
    if (cloud_.AddAlbum(albums[album]) == 0) {
      sink_.OnAlbumSynced(album, NowUtc());
    } else {
      ForgetAlbum(account_id, directory, album, digests[album]);
    }
  }
  return true;
}

std::vector<std::string> AlbumSync::ClaimChangedAlbums(int accountId, const std::string& directory,
                                                       const AlbumDigests& digests) {
  std::vector<std::string> changed;
  std::lock_guard lock(mutex_);
  if (accountId != account_id_) {
    // Another account has none of these albums yet.
    sent_.clear();
    account_id_ = accountId;
  }
  AlbumDigests& sent = sent_[directory];
  for (auto it = sent.begin(); it != sent.end();) {
    // Albums no longer in the directory are dropped, so one that comes back later is sent again.
    it = digests.count(it->first) > 0 ? std::next(it) : sent.erase(it);
  }
  for (const auto& [album, digest] : digests) {
    // A new album is stored and listed. A known one with the same digest is skipped; with "a1"
    // stored and "b2" given, the record becomes "b2" and the album is listed.
    auto [it, inserted] = sent.try_emplace(album, digest);
    if (!inserted && it->second == digest) {
      LU_LOG(VERBOSE, "album unchanged since it was sent: %s", LogEscape(album).c_str());
      continue;
    }
    it->second = digest;
    changed.push_back(album);
  }
  // The lookup above creates an entry even for a directory without albums.
  if (sent.empty()) sent_.erase(directory);
  return changed;
}

void AlbumSync::ForgetAlbum(int accountId, const std::string& directory, const std::string& album,
                            const std::string& digest) {
  std::lock_guard lock(mutex_);
  // After an account change the record describes another account's uploads.
  if (accountId != account_id_) return;
  auto dir = sent_.find(directory);
  if (dir == sent_.end()) return;
  auto it = dir->second.find(album);
  // A later call may have claimed a newer state of the album meanwhile.
  if (it != dir->second.end() && it->second == digest) dir->second.erase(it);
  if (dir->second.empty()) sent_.erase(dir);
}

bool SearchDirectChildrenForTracks(const std::string& directory, std::vector<std::string>& out) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(directory, ec);
  // An error ends the loop; tracks found before it stay in `out`, though the result is then false.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string path = it->path().string();
    if (!IsAudioFile(path)) continue;
    // A link counts as what it points to; a pipe or a device is never a track.
    std::error_code type_ec;
    // A failed type query also gives false, so a dangling link is skipped without failing the
    // search.
    if (!it->is_regular_file(type_ec)) {
      LU_LOG(DEBUG, "[AlbumSync] not a regular file, skipped: %s", LogEscape(path).c_str());
      continue;
    }
    out.push_back(path);
  }
  if (ec) {
    LU_LOG(ERROR, "ERROR: exception caught in SearchDirectChildrenForTracks! path: %s: %s",
           LogEscape(directory).c_str(), LogEscape(ec.message()).c_str());
    return false;
  }
  return true;
}

}  // namespace LURNA
