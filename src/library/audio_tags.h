#pragma once

#include <mutex>
#include <string>

#include <taglib/fileref.h>

#include "platform/regular_file.h"

namespace LURNA {

struct ItemMeta;
struct MediaInfo;
struct MetaInfo;

// What one reading of an audio file's tags and properties gives. Texts are
// UTF-8; a number TagLib does not give stays 0.
struct AudioTags {
  std::string album;
  std::string artist;
  int bitrate = 0;   // kb/s
  int channels = 0;
  std::string comment;
  std::string genre;
  int length = 0;    // seconds
  std::string title;
  int track = 0;
  int year = 0;
};

// Reads tags with TagLib. ReadTags opens its own TagLib objects on every call,
// so any number of threads may read at once. The file is opened as a
// platform::RegularFile (read-only, non-blocking; a pipe or a device is never
// read) and TagLib reads through that descriptor.
//
// RegisterResolver changes TagLib's process-wide resolver list, which TagLib
// reads without a lock: call it before any thread reads tags, or not at all
// (the daemon never calls it and relies on TagLib's own resolvers).
class AudioTagReader {
 public:
  // The one reader, built on first use and never destroyed.
  static AudioTagReader& GetInstance();

  AudioTagReader(const AudioTagReader&) = delete;
  AudioTagReader& operator=(const AudioTagReader&) = delete;

  // False when the path is no readable regular file (one DEBUG line), or
  // TagLib cannot read it or finds no tag in it; `out` is then left as it was.
  // Without `properties`, length, bitrate and channels stay 0 and the
  // audio stream is not read (for MPEG that reading walks its frames).
  [[nodiscard]] bool ReadTags(const std::string& path, AudioTags& out, bool properties = true) const;
  // The same from a file already opened (and checked) by the caller, which
  // TagLib reads through its descriptor; `path` names it (its extension
  // tells the type). A closed `file` is not read (false).
  [[nodiscard]] bool ReadTags(platform::RegularFile file, const std::string& path, AudioTags& out,
                              bool properties = true) const;

  // The tags as generic metadata: parent_title = album, title, meta_no =
  // track, duration = length, and the extras "album", "artist", "bitrate",
  // "channels", "comment", "gener" (the genre text), "length" and "year"
  // (numbers as decimal texts). False, `out` untouched, when ReadTags fails.
  [[nodiscard]] bool ReadMetaInfo(const std::string& path, MetaInfo& out) const;
  // The tags as item metadata: artist, title (the file's name when the tag
  // has none), album, track_no, genres (split, not normalised), long_desc =
  // comment, year, duration = length and bitrate. False, `out` untouched,
  // when ReadTags fails.
  [[nodiscard]] bool ReadItemMeta(const std::string& path, ItemMeta& out) const;

  // Adds AudioFileTypeResolver to TagLib the first time; later calls do nothing.
  void RegisterResolver();
  [[nodiscard]] bool IsResolverRegistered() const;

 private:
  template <typename T>
  friend class NoDestructor;
  AudioTagReader() = default;

  mutable std::mutex mutex_;
  bool resolver_registered_ = false;  // guarded by mutex_
};

// Chooses the TagLib file class by the name's lower-cased extension: ".mp3"
// an MPEG file, ".m4a" and ".m4p" an MP4 file; null for anything else, which
// leaves the choice to TagLib's own resolvers. The returned file is owned by
// the caller (TagLib's FileRef). Files read from a stream (as ReadTags reads
// them) are named by the stream's name and read through the stream.
class AudioFileTypeResolver : public TagLib::FileRef::StreamTypeResolver {
 public:
  TagLib::File* createFile(TagLib::FileName fileName, bool readAudioProperties,
                           TagLib::AudioProperties::ReadStyle audioPropertiesStyle) const override;
  TagLib::File* createFileFromStream(TagLib::IOStream* stream, bool readAudioProperties,
                                     TagLib::AudioProperties::ReadStyle audioPropertiesStyle) const override;
};

// Fills the music fields of `info` from the file's tags: id3tagTitle,
// id3tagTrackNo, id3tagAlbum, id3tagArtist, id3tagYear (0 when absent) and
// the normalised genres. False, with an ERROR line, when the tags cannot be
// read; `info` is then untouched.
[[nodiscard]] bool GetMusicMeta(const std::string& path, MediaInfo& info);
// The same from a file already opened by the caller (see ReadTags).
[[nodiscard]] bool GetMusicMeta(platform::RegularFile file, const std::string& path, MediaInfo& info);

}  // namespace LURNA
