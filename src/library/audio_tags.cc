/*
 * Turns the tags of one audio file into the library's records. The path is opened as a regular
 * file, its descriptor moves into a TagLib stream that carries the path as its name, and ReadTags
 * copies what TagLib finds into an AudioTags. ReadMetaInfo, ReadItemMeta and GetMusicMeta then map
 * that struct onto their own record types. The resolver is an optional hook: once registered, it
 * picks the TagLib class by extension before TagLib's own choice.
 */
#include "library/audio_tags.h"

#include <exception>
#include <filesystem>
#include <memory>

#include <taglib/audioproperties.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/tag.h>
#include <taglib/tfilestream.h>

#include "foundation/file_utils.h"
#include "foundation/log_escape.h"
#include "foundation/logger.h"
#include "foundation/no_destructor.h"
#include "media/media_info.h"
#include "media/meta_records.h"
#include "platform/regular_file.h"

namespace LURNA {
namespace {

// The true asks for UTF-8; TagLib's default is Latin-1, which cannot hold every title.
std::string Utf8(const TagLib::String& text) { return text.to8Bit(true); }

// Changes only the bytes A to Z, whatever the locale, so ".MP3" becomes ".mp3" and the bytes of a
// UTF-8 name stay intact.
std::string LowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// A read-only TagLib stream over a descriptor it owns, named by its path so
// that TagLib can still choose the file class by the name's extension.
class NamedReadOnlyStream : public TagLib::FileStream {
 public:
  // The true opens the descriptor read-only. The path is copied because name() hands out a pointer
  // into it, which must stay valid as long as the stream.
  NamedReadOnlyStream(int fd, std::string path) : TagLib::FileStream(fd, true), path_(std::move(path)) {}
  TagLib::FileName name() const override { return path_.c_str(); }

 private:
  const std::string path_;
};

}  // namespace

AudioTagReader& AudioTagReader::GetInstance() {
  static NoDestructor<AudioTagReader> reader;
  return *reader;
}

bool AudioTagReader::ReadTags(const std::string& path, AudioTags& out, bool properties) const {
  std::error_code ec;
  platform::RegularFile regular = platform::RegularFile::Open(path, ec);
  if (!regular.is_open()) {
    // A pipe or a device with an audio name would block a reader or never end.
    LU_LOG(DEBUG, "[AudioTagReader] not read, %s: %s",
           platform::IsNotRegularError(ec) ? "not a regular file" : ec.message().c_str(), LogEscape(path).c_str());
    return false;
  }
  return ReadTags(std::move(regular), path, out, properties);
}

bool AudioTagReader::ReadTags(platform::RegularFile regular, const std::string& path, AudioTags& out,
                              bool properties) const {
  if (!regular.is_open()) return false;
  try {
    // From here the RegularFile no longer closes the descriptor: the stream does when it is
    // destroyed, or the branch below when the stream could not open it.
    const int fd = regular.Release();
    NamedReadOnlyStream stream(fd, path);
    if (!stream.isOpen()) {
      platform::CloseDescriptor(fd);  // the stream did not take it
      return false;
    }
    // Declared after the stream on purpose: the FileRef only borrows it, and locals are destroyed
    // in reverse order, so the file goes before the stream it reads from.
    TagLib::FileRef file(&stream, properties, TagLib::AudioProperties::Average);
    if (file.isNull()) return false;
    const TagLib::Tag* tag = file.tag();
    if (tag == nullptr) return false;
    // Filled locally and moved to `out` as the last step, so a failure or an exception halfway
    // leaves the caller's struct unchanged.
    AudioTags tags;
    tags.title = Utf8(tag->title());
    tags.artist = Utf8(tag->artist());
    tags.album = Utf8(tag->album());
    tags.track = static_cast<int>(tag->track());
    tags.genre = Utf8(tag->genre());
    tags.comment = Utf8(tag->comment());
    tags.year = static_cast<int>(tag->year());
    // Null when the properties were not asked for, which leaves length, bitrate and channels at 0.
    // This pointer hides the bool parameter of the same name inside the block.
    if (const TagLib::AudioProperties* properties = file.audioProperties(); properties != nullptr) {
      tags.length = properties->lengthInSeconds();
      tags.bitrate = properties->bitrate();
      tags.channels = properties->channels();
    }
    out = std::move(tags);
    return true;
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "[AudioTagReader] cannot read tags of %s: %s", LogEscape(path).c_str(), LogEscape(e.what()).c_str());
    return false;
  }
}

bool AudioTagReader::ReadMetaInfo(const std::string& path, MetaInfo& out) const {
  AudioTags tags;
  if (!ReadTags(path, tags)) return false;
  out.parent_title = tags.album;
  out.title = tags.title;
  out.meta_no = tags.track;
  out.duration = tags.length;
  // Numbers are written even when the tag lacks them. A file with track 7, 215 seconds and no year
  // gives meta_no 7, duration 215, "length" = "215" and "year" = "0".
  out.extras["album"] = tags.album;
  out.extras["artist"] = tags.artist;
  out.extras["bitrate"] = std::to_string(tags.bitrate);
  out.extras["channels"] = std::to_string(tags.channels);
  out.extras["comment"] = tags.comment;
  out.extras["gener"] = tags.genre;  // the key other readers of these records expect
  out.extras["length"] = std::to_string(tags.length);
  out.extras["year"] = std::to_string(tags.year);
  return true;
}

bool AudioTagReader::ReadItemMeta(const std::string& path, ItemMeta& out) const {
  AudioTags tags;
  if (!ReadTags(path, tags)) return false;
  out.artist = tags.artist;
  // The fallback keeps the extension: "/music/a/01.mp3" without a title is shown as "01.mp3".
  out.title = tags.title.empty() ? std::filesystem::path(path).filename().string() : tags.title;
  out.album = tags.album;
  out.track_no = tags.track;
  out.SetGenres(tags.genre);
  out.long_desc = tags.comment;
  out.year = tags.year;
  out.duration = tags.length;
  out.bitrate = tags.bitrate;
  return true;
}

void AudioTagReader::RegisterResolver() {
  // TagLib keeps the pointer for the rest of the process.
  static NoDestructor<AudioFileTypeResolver> resolver;
  // The check and the registration share one lock, so two threads calling at once add the resolver
  // a single time. TagLib puts a new resolver at the front of its list, ahead of those added
  // earlier.
  std::lock_guard lock(mutex_);
  if (resolver_registered_) return;
  TagLib::FileRef::addFileTypeResolver(resolver.get());
  resolver_registered_ = true;
}

bool AudioTagReader::IsResolverRegistered() const {
  std::lock_guard lock(mutex_);
  return resolver_registered_;
}

TagLib::File* AudioFileTypeResolver::createFile(TagLib::FileName fileName, bool readAudioProperties,
                                                TagLib::AudioProperties::ReadStyle audioPropertiesStyle) const {
  const std::string ext = LowerAscii(GetFileExtension(static_cast<const char*>(fileName)));
  // TagLib's FileRef takes ownership of what is returned.
  if (ext == ".mp3") {
    return std::make_unique<TagLib::MPEG::File>(fileName, readAudioProperties, audioPropertiesStyle).release();
  }
  if (ext == ".m4a" || ext == ".m4p") {
    return std::make_unique<TagLib::MP4::File>(fileName, readAudioProperties, audioPropertiesStyle).release();
  }
  return nullptr;
}

// ReadTags hands TagLib a stream, so a registered resolver is asked here and not through
// createFile. The extension comes from the stream's name(), which is why NamedReadOnlyStream
// overrides it: a bare descriptor has no name to choose by.
TagLib::File* AudioFileTypeResolver::createFileFromStream(TagLib::IOStream* stream, bool readAudioProperties,
                                                          TagLib::AudioProperties::ReadStyle audioPropertiesStyle) const {
  const std::string ext = LowerAscii(GetFileExtension(static_cast<const char*>(stream->name())));
  if (ext == ".mp3") {
    return std::make_unique<TagLib::MPEG::File>(stream, TagLib::ID3v2::FrameFactory::instance(), readAudioProperties,
                                                audioPropertiesStyle)
        .release();
  }
  if (ext == ".m4a" || ext == ".m4p") {
    return std::make_unique<TagLib::MP4::File>(stream, readAudioProperties, audioPropertiesStyle).release();
  }
  return nullptr;
}

bool GetMusicMeta(const std::string& path, MediaInfo& info) {
  std::error_code ec;
  platform::RegularFile file = platform::RegularFile::Open(path, ec);
  // Does not return here: the closed file goes on to the overload below, where ReadTags refuses
  // it. The caller gets false, and the log holds the reason at DEBUG plus the general ERROR line.
  if (!file.is_open()) {
    LU_LOG(DEBUG, "[AudioTagReader] not read, %s: %s",
           platform::IsNotRegularError(ec) ? "not a regular file" : ec.message().c_str(), LogEscape(path).c_str());
  }
  return GetMusicMeta(std::move(file), path, info);
}

bool GetMusicMeta(platform::RegularFile file, const std::string& path, MediaInfo& info) {
  AudioTags tags;
  // A track's description holds no property of its audio stream.
  if (!AudioTagReader::GetInstance().ReadTags(std::move(file), path, tags, false)) {
    LU_LOG(ERROR, "ERROR: cannot get music meta from file! file: %s", LogEscape(path).c_str());
    return false;
  }
  // An empty title stays empty here, unlike in ReadItemMeta, which puts the file name in its
  // place.
  info.id3tagTitle = tags.title;
  info.id3tagTrackNo = tags.track;
  info.id3tagAlbum = tags.album;
  info.id3tagArtist = tags.artist;
  info.id3tagYear = tags.year;
  info.SetGenres(tags.genre);
  return true;
}

}  // namespace LURNA
