/*
 * Converts a media description to and from JSON and fills its genre list from free text. Writing
 * goes through helpers that drop empty texts and numbers not above 0; reading ignores the getter
 * results, so no member is required. SetGenres uses the music normaliser whatever mediaType says.
 */
#include "media/media_info.h"

#include <locale>

#include "media/genre_normalizer.h"

namespace LURNA {
namespace {

void SetText(JsonObject& json, const char* key, const std::string& value) {
  if (!value.empty()) json.SetString(key, value);
}

// 0 and the default -1 are both left out, so a reader of the JSON cannot tell them apart.
void SetNumber(JsonObject& json, const char* key, int value) {
  if (value > 0) json.SetInt(key, value);
}

bool IsGenreSeparator(char c) { return c == ',' || c == '\\' || c == '/' || c == '|'; }

std::string ToLowerGlobalLocale(std::string text) {
  // A default-constructed locale copies the global one, so bytes outside ASCII may change
  // according to what the program has set. The ctype call below rewrites the text in place, one
  // char at a time.
  std::locale locale;
  std::use_facet<std::ctype<char>>(locale).tolower(text.data(), text.data() + text.size());
  return text;
}

}  // namespace

JsonObject MediaInfo::ToJson() const {
  JsonObject json;
  SetText(json, "luhash", luhash);
  json.SetInt64("filesize", filesize);
  SetText(json, "mediaType", mediaType);
  SetText(json, "dvdId", dvdId);
  SetText(json, "discId", discId);
  SetText(json, "isrc", isrc);
  SetText(json, "opensubtitlesHash", opensubtitlesHash);
  SetText(json, "puid", puid);
  SetText(json, "id3tagTitle", id3tagTitle);
  SetText(json, "id3tagArtist", id3tagArtist);
  SetText(json, "id3tagAlbumArtist", id3tagAlbumArtist);
  SetText(json, "id3tagAlbum", id3tagAlbum);
  SetNumber(json, "id3tagTrackNo", id3tagTrackNo);
  SetNumber(json, "id3tagDiscNo", id3tagDiscNo);
  SetNumber(json, "id3tagYear", id3tagYear);
  SetText(json, "filename", filename);
  SetText(json, "directory", directory);
  SetText(json, "title", title);
  SetText(json, "contentType", contentType);
  SetNumber(json, "parent_meta_no", parent_meta_no);
  SetNumber(json, "meta_no", meta_no);
  SetNumber(json, "year", year);
  json.Set("genres", JsonArray(genres));
  return json;
}

bool MediaInfo::FromJson(const JsonObject& json) {
  json.GetString("luhash", luhash);
  json.GetInt64("filesize", filesize);
  json.GetString("mediaType", mediaType);
  json.GetString("dvdId", dvdId);
  json.GetString("discId", discId);
  json.GetString("isrc", isrc);
  json.GetString("opensubtitlesHash", opensubtitlesHash);
  json.GetString("puid", puid);
  json.GetString("id3tagTitle", id3tagTitle);
  json.GetString("id3tagArtist", id3tagArtist);
  json.GetString("id3tagAlbumArtist", id3tagAlbumArtist);
  json.GetString("id3tagAlbum", id3tagAlbum);
  json.GetInt("id3tagTrackNo", id3tagTrackNo);
  json.GetInt("id3tagDiscNo", id3tagDiscNo);
  json.GetInt("id3tagYear", id3tagYear);
  json.GetString("filename", filename);
  json.GetString("directory", directory);
  json.GetString("title", title);
  json.GetString("contentType", contentType);
  json.GetInt("parent_meta_no", parent_meta_no);
  json.GetInt("meta_no", meta_no);
  json.GetInt("year", year);
  JsonArray array;
  // Without a usable array the current list stays, while an empty array clears it.
  if (json.GetArray("genres", array)) {
    genres.clear();
    for (unsigned i = 0; i < array.Size(); ++i) {
      std::string genre;
      if (array.GetString(i, genre)) genres.push_back(genre);
    }
  }
  return true;
}

// For "Rock//Pop|" the pieces start at 0, 5 and 6: "Rock", an empty one that is dropped, and
// "Pop". The next start is 10, the text's size, which ends the loop.
void MediaInfo::SetGenres(const std::string& text) {
  genres.clear();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = start;
    while (end < text.size() && !IsGenreSeparator(text[end])) ++end;
    if (end > start) {
      std::string genre = NormalizeMusicGenre(ToLowerGlobalLocale(text.substr(start, end - start)));
      // Duplicates are kept: two pieces that are not recognised add "Other" twice.
      if (!genre.empty()) genres.push_back(genre);
    }
    // Steps over the separator; after the last piece this is one past the size and ends the loop.
    start = end + 1;
  }
}

}  // namespace LURNA
