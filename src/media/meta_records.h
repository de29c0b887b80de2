#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/json.h"
#include "media/media_objects.h"

namespace LURNA {

// Metadata records of the media object model: generic metadata, single
// items, music and photo albums, series, seasons, episodes and films. Plain
// copyable values, nothing locked. Every ToJson returns a new object in the
// member order stated at the record; setting a key twice moves the member to
// the end (the JsonObject rule).
//
// Genre texts are split at every ',', '\', '/' and '|'; the separators and
// empty pieces are dropped, the pieces neither trimmed nor changed.
[[nodiscard]] std::vector<std::string> SplitGenreText(const std::string& text);

// Order: id, parent_id, type, parent_title (not empty), title, description,
// classification (each not empty), genres, meta_no, parent_meta_no,
// release_date, duration, each extra under its own key in key order, and
// update_time last.
struct MetaInfo {
  [[nodiscard]] JsonObject ToJson() const;
  // Reads only "id"; false (nothing changed) when it is not there.
  bool FromJson(const JsonObject& json);

  int id = -1;
  int parent_id = -1;
  std::string parent_title;
  std::string type;
  std::string title;
  std::string description;
  std::string classification;
  std::vector<std::string> genres;
  int meta_no = 0;
  int parent_meta_no = 0;
  std::string release_date;
  int64_t duration = 0;
  std::map<std::string, std::string> extras;
  std::string update_time;
};

// Order: id, object_id, title, album, album_art, artist, backdrop, bitrate,
// classification, create_time, creator, date, date_added, description,
// duration, genre, language, long_desc, media_id, play_count, play_date,
// poster, publisher, relation, release_date, restricted, rating, rights,
// then series, episode and season (only with a series), track_no, year,
// thumbnails, genres. Texts marked optional are left out when empty; bitrate,
// track_no and year when not above 0; duration, play_count and rating when
// below 0 (a rating that is not a number too); thumbnails and genres when
// empty.
struct ItemMeta {
  [[nodiscard]] JsonObject ToJson() const;
  [[nodiscard]] std::string ToString() const;
  // genres becomes the pieces of `text`, genre those pieces joined by ",".
  void SetGenres(const std::string& text);
  // Each entry through NormalizeGenre(kind, entry), kept in place even when
  // it comes back empty; genre rejoined. Nothing changes without genres.
  void NormalizeGenres(int kind);

  int id = -1;
  int object_id = -1;
  std::string artist;          // optional
  std::string album;           // optional
  std::string album_art;
  int backdrop = 0;
  int bitrate = 0;
  std::string classification;  // optional
  std::string create_time;     // optional
  std::string creator;         // optional
  std::string date;            // optional
  std::string date_added;
  std::string description;
  int duration = 0;
  int episode = 0;
  std::string genre;           // optional
  std::vector<std::string> genres;
  std::string language;        // optional
  std::string long_desc;       // optional
  int media_id = -1;
  int play_count = 0;
  std::string play_date;
  int poster = 0;
  std::string publisher;       // optional
  std::string relation;        // optional
  std::string release_date;
  std::string restricted;      // optional
  double rating = 0.0;
  std::string rights;          // optional
  int season = 0;
  std::string series;          // optional
  std::string title;
  int track_no = 0;
  int year = 0;
  std::vector<ImageInfo> thumbnails;
};

// Order: album_art, artist, date_added, description, duration, genre,
// play_count, play_date, rating, release_date, title, track_count, year,
// genres, and "images" holding the posters as "poster". artist, date_added,
// description, genre, play_date and title only when not empty.
struct MusicAlbumMeta {
  [[nodiscard]] JsonObject ToJson() const;
  // Appends the pieces of genre to genres (not emptied first).
  void SplitGenre();

  std::string album_art;
  std::string artist;
  std::string date_added;
  std::string description;
  unsigned duration = 0;
  std::string genre;
  int play_count = 0;
  std::string play_date;
  double rating = 0.0;
  std::string release_date = "0000-00-00";
  std::string title;
  unsigned track_count = 0;
  int year = 0;
  std::vector<std::string> genres;
  std::vector<std::string> posters;
};

// Order: "album_art" {original, thumbnail, thumbnail_small}, date_added,
// play_date, rating, title, photo_count; the texts outside "album_art" only
// when not empty.
struct PhotoAlbumMeta {
  [[nodiscard]] JsonObject ToJson() const;

  std::string original;
  std::string thumbnail;
  std::string thumbnail_small;
  std::string date_added;
  std::string play_date;
  double rating = 0.0;
  std::string title;
  unsigned photo_count = 0;
};

// Order: album_art, backdrop, casts, certification, classification, country,
// date_added, description, episode_count, language, meta_id, play_date,
// poster, rating, release_date, season_count, studio, title, trailer, genres,
// "images" {backdrop: backdrops, poster: posters}, update_time. Texts other
// than album_art and description only when not empty.
struct SeriesMeta {
  [[nodiscard]] JsonObject ToJson() const;

  std::string album_art;
  int backdrop = 0;
  std::string casts;
  std::string certification;
  std::string classification;
  std::string country;
  std::string date_added;
  std::string description;
  unsigned episode_count = 0;
  std::vector<std::string> genres;
  std::string language;
  int meta_id = 0;
  std::string play_date;
  int poster = 0;
  std::string rating;
  std::string release_date;
  unsigned season_count = 0;
  std::string studio;
  std::string title;
  std::string trailer;
  std::string update_time;
  std::vector<std::string> posters;
  std::vector<std::string> backdrops;
};

// Fields in order; title only when not empty.
struct SeasonMeta {
  [[nodiscard]] JsonObject ToJson() const;

  std::string album_art;
  std::string date_added;
  int meta_id = 0;
  int play_count = 0;
  std::string play_date;
  double rating = 0.0;
  int season = 0;
  std::string title;
  int episode_count = 0;
};

// Fields in order; the texts only when not empty.
struct EpisodeMeta {
  [[nodiscard]] JsonObject ToJson() const;

  int id = -1;
  int series_id = -1;
  std::string name;
  int episode_num = 0;
  std::string rating;
  std::string released;
  std::string update_time;
  std::string writers;
};

// Fields in order; the texts only when not empty, genres (their objects)
// only when there are some.
struct MovieMeta {
  [[nodiscard]] JsonObject ToJson() const;

  int id = -1;
  std::string casts;
  std::string certification;
  std::string country;
  std::string language;
  std::string name;
  std::string rating;
  std::string released;
  int runtime = 0;
  std::string studios;
  std::string synopsis;
  std::string trailer;
  std::string update_time;
  std::vector<GenreItem> genres;
};

}  // namespace LURNA
