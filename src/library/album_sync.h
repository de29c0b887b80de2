#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace LURNA {

class CloudManager;
struct AudioTags;
struct MediaInfo;

// What album syncing needs from the library.
// Called from the threads that call AlbumSync::SyncAlbumDir, never under
// AlbumSync's lock; implementations are thread-safe.
class AlbumSyncSink {
 public:
  virtual ~AlbumSyncSink() = default;
  // The description of an audio file: file fields and music tags. False
  // when it cannot be built.
  virtual bool GetMediaInfo(const std::string& path, MediaInfo& out) = 0;
  // The cloud accepted album `album` at `syncTime` (UTC text); the library
  // records it in its recent list.
  virtual void OnAlbumSynced(const std::string& album, const std::string& syncTime) = 0;
  // The tags of an audio file, without its audio properties; false when
  // they cannot be read. By default read as AudioTagReader reads a path.
  virtual bool ReadTags(const std::string& path, AudioTags& out);
};

// Describes the music of one directory to the cloud as albums: the audio
// files lying directly in it, grouped by their exact album text, one
// add-album request per album in byte order of the album texts. Tracks
// without an album text are not sent.
//
// An album is remembered (per account, directory and album text, with a
// digest of its tracks' descriptions) once sent, and a later call sends it
// again only when its tracks changed, so periodic rescans do not post the
// whole collection again. A failed request is forgotten and retried at the
// next call. The memory lives as long as the object.
//
// Thread-safety: SyncAlbumDir may run on several threads at once; the memory
// is guarded by mutex_, which is never held across the cloud request or a
// sink call. Two calls for the same directory at once send each album once.
// The cloud client and the sink are borrowed and must outlive the object.
class AlbumSync {
 public:
  AlbumSync(CloudManager& cloud, AlbumSyncSink& sink) : cloud_(cloud), sink_(sink) {}
  AlbumSync(const AlbumSync&) = delete;
  AlbumSync& operator=(const AlbumSync&) = delete;

  // False (with an ERROR line) when `directory` is no directory or cannot
  // be listed; true otherwise, also when nothing was sent or a request
  // failed. With `sync` false only the directory is checked. `stopping`,
  // when given, is looked at between tracks and albums: once it holds,
  // nothing more is read or sent.
  bool SyncAlbumDir(const std::string& directory, bool sync, const std::function<bool()>& stopping = {});

 private:
  using AlbumDigests = std::map<std::string, std::string>;  // album text -> digest of its tracks

  // Which of `digests` (this directory's albums now) must be sent: records
  // them as sent and forgets albums the directory no longer holds.
  std::vector<std::string> ClaimChangedAlbums(int accountId, const std::string& directory,
                                              const AlbumDigests& digests);
  // A failed album is sent again at the next call.
  void ForgetAlbum(int accountId, const std::string& directory, const std::string& album,
                   const std::string& digest);

  CloudManager& cloud_;
  AlbumSyncSink& sink_;

  std::mutex mutex_;
  int account_id_ = 0;                         // guarded by mutex_; whose albums sent_ holds
  std::map<std::string, AlbumDigests> sent_;   // guarded by mutex_; directory -> its sent albums
};

// Appends the audio files (by extension) among the directory's own entries,
// in the order the file system lists them, to `out`; subdirectories are not
// entered. Only regular files count (a link to one counts as it); anything
// else with an audio name is skipped with a DEBUG line. False, with an ERROR line, when the directory cannot be listed.
bool SearchDirectChildrenForTracks(const std::string& directory, std::vector<std::string>& out);

}  // namespace LURNA
