/*
 * Sorts paths into video, audio and image by looking up their extension in three fixed sets. A
 * path test takes the extension from GetFileExtension and passes it to the matching extension
 * test, which folds its case and searches the set.
 */
#include "media/media_file_types.h"

#include "foundation/file_utils.h"

namespace LURNA {
namespace {

// Function-local, so that a test from another file's static initialiser
// finds them built.
const std::set<std::string>& VideoExtensions() {
  // Entries must be lower-case and start with the dot, because HasExtension folds only the text it
  // is asked about.
  static const std::set<std::string> extensions = {".3gp", ".asf", ".avi", ".flv",  ".m4v",  ".mkv", ".mov",
                                                   ".mp4", ".mpe", ".mpeg", ".mpg", ".rmvb", ".wmv"};
  return extensions;
}

const std::set<std::string>& AudioExtensions() {
  // ".rm" counts as audio, while ".rmvb" is in the video set.
  static const std::set<std::string> extensions = {".aac", ".aif", ".aiff", ".flac", ".m4a", ".mp2", ".mp3",
                                                   ".ogg", ".ra",  ".rm",   ".raw",  ".wav", ".wma"};
  return extensions;
}

const std::set<std::string>& ImageExtensions() {
  static const std::set<std::string> extensions = {".jpg"};
  return extensions;
}

// Takes ext by value to fold its own copy: ".MP4" becomes ".mp4" and is found, while "mp4" without
// the dot is not.
bool HasExtension(const std::set<std::string>& extensions, std::string ext) {
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extensions.count(ext) > 0;
}

}  // namespace

// Bound during this file's dynamic initialisation, so code that runs before main should use the
// test functions instead.
const std::set<std::string>& kVideoExtensions = VideoExtensions();
const std::set<std::string>& kAudioExtensions = AudioExtensions();
const std::set<std::string>& kImageExtensions = ImageExtensions();

bool IsVideoExtension(const std::string& ext) { return HasExtension(VideoExtensions(), ext); }
bool IsAudioExtension(const std::string& ext) { return HasExtension(AudioExtensions(), ext); }
bool IsImageExtension(const std::string& ext) { return HasExtension(ImageExtensions(), ext); }

bool IsVideoFile(const std::string& path) { return IsVideoExtension(GetFileExtension(path)); }
bool IsAudioFile(const std::string& path) { return IsAudioExtension(GetFileExtension(path)); }
bool IsImageFile(const std::string& path) { return IsImageExtension(GetFileExtension(path)); }

bool IsMediaFile(const std::string& path) { return IsAudioFile(path) || IsVideoFile(path) || IsImageFile(path); }

}  // namespace LURNA
