#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/json.h"

namespace LURNA {

// The description of one media file that goes to the cloud service; its
// JSON form is the cloud's media object. Field names are the JSON keys.
//
// A plain value: copies are deep, nothing is locked; one thread owns a
// record at a time.
struct MediaInfo {
  // Texts empty, filesize and year 0, the other numbers -1, no genres.
  MediaInfo() = default;

  // The members in their fixed order. Texts are left out when empty and
  // numbers when not above 0, except "filesize" and "genres" (an array,
  // possibly empty), which are always there.
  [[nodiscard]] JsonObject ToJson() const;
  // Reads every member that is present and usable by the getters; a
  // "genres" array replaces the list with its string elements. Always true.
  bool FromJson(const JsonObject& json);
  // Replaces the genres with the canonical music genres of a free text:
  // the pieces between ',', '\', '/' and '|' (not trimmed, empty ones
  // dropped), each lower-cased and normalised. A piece of blanks only is
  // kept as it is.
  void SetGenres(const std::string& text);

  std::string luhash;
  int64_t filesize = 0;
  std::string mediaType;  // "video" or "track"
  std::string dvdId;
  std::string discId;
  std::string isrc;
  std::string opensubtitlesHash;
  std::string puid;
  std::string id3tagTitle;
  std::string id3tagArtist;
  std::string id3tagAlbumArtist;
  std::string id3tagAlbum;
  int id3tagTrackNo = -1;
  int id3tagDiscNo = -1;
  int id3tagYear = -1;
  std::string filename;
  std::string directory;
  std::string title;        // film title or series name
  std::string contentType;  // "movie" or "tv"
  int parent_meta_no = -1;  // season
  int meta_no = -1;         // episode
  int year = 0;
  std::vector<std::string> genres;
};

}  // namespace LURNA
