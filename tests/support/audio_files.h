#pragma once

#include <string>

namespace LURNA::test {

// Real, playable audio files made on the spot, so that TagLib reads them as
// it reads a user's music: MPEG-1 Layer III frames of silence and a minimal
// AAC-in-MP4 file. The tags are then written by TagLib itself.

// Mono, 128 kb/s, 44.1 kHz: 417 bytes per frame, about 26 ms each.
void WriteSilentMp3(const std::string& path, int frames);
// A two-channel AAC track of `seconds` with an average bitrate of 128 kb/s
// and no sample data; no tag atoms until TagLib adds them.
void WriteSilentM4a(const std::string& path, int seconds);

struct TrackTags {
  std::string title;
  std::string artist;
  std::string album;
  std::string genre;
  std::string comment;
  unsigned track = 0;
  unsigned year = 0;
};

// Writes the tags with TagLib (the file type chosen by the extension);
// false when TagLib cannot open or save the file.
[[nodiscard]] bool WriteTags(const std::string& path, const TrackTags& tags);

}  // namespace LURNA::test
