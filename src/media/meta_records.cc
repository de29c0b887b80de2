/*
 * Writes the metadata records of items, albums, series, seasons, episodes and films as JSON, and
 * splits genre texts into lists. Each ToJson decides field by field whether an unset value is left
 * out or written, so the same key can behave differently from one record to another. ItemMeta
 * holds its genres both as a list and as a comma-joined text: SetGenres fills both, and
 * NormalizeGenres then rewrites both from the list, so it has to come second.
 */
#include "media/meta_records.h"

#include <algorithm>

#include "media/genre_normalizer.h"

namespace LURNA {
namespace {

void SetIfNotEmpty(JsonObject& json, const char* key, const std::string& value) {
  if (!value.empty()) json.SetString(key, value);
}

// Pieces from SplitGenreText contain no comma, so their joined text splits back into the same
// list.
std::string Join(const std::vector<std::string>& pieces) {
  std::string joined;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) joined += ',';
    joined += pieces[i];
  }
  return joined;
}

}  // namespace

// Pieces are not trimmed: "Rock, Pop" gives "Rock" and " Pop". NormalizeGenre trims later, for its
// lookup.
std::vector<std::string> SplitGenreText(const std::string& text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  // start may equal the size, for an empty text or after a trailing separator; that round finds
  // end == start and adds nothing.
  while (start <= text.size()) {
    // After the last separator find_first_of returns npos; min turns it into the size, so the last
    // piece ends there and end + 1 cannot wrap round to 0.
    const size_t end = std::min(text.find_first_of(",\\/|", start), text.size());
    if (end > start) pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

JsonObject MetaInfo::ToJson() const {
  JsonObject json;
  json.SetInt("id", id);
  json.SetInt("parent_id", parent_id);
  json.SetString("type", type);
  SetIfNotEmpty(json, "parent_title", parent_title);
  SetIfNotEmpty(json, "title", title);
  SetIfNotEmpty(json, "description", description);
  SetIfNotEmpty(json, "classification", classification);
  json.SetStringList("genres", genres);
  json.SetInt("meta_no", meta_no);
  json.SetInt("parent_meta_no", parent_meta_no);
  json.SetString("release_date", release_date);
  json.SetInt64("duration", duration);
  // Extras become top-level members beside the fixed ones, not a nested object, so their keys
  // share one name space with the fields above and update_time below.
  for (const auto& [key, value] : extras) json.SetString(key, value);
  json.SetString("update_time", update_time);
  return json;
}

// Not the reverse of ToJson: only the id is read, the other fields keep their values, and the
// result is that of the getter.
bool MetaInfo::FromJson(const JsonObject& json) { return json.GetInt("id", id); }

JsonObject ItemMeta::ToJson() const {
  JsonObject json;
  json.SetInt("id", id);
  json.SetInt("object_id", object_id);
  json.SetString("title", title);
  SetIfNotEmpty(json, "album", album);
  json.SetString("album_art", album_art);
  SetIfNotEmpty(json, "artist", artist);
  json.SetInt("backdrop", backdrop);
  // For bitrate, track_no and year 0 counts as unset and is left out.
  if (bitrate > 0) json.SetInt("bitrate", bitrate);
  SetIfNotEmpty(json, "classification", classification);
  SetIfNotEmpty(json, "create_time", create_time);
  SetIfNotEmpty(json, "creator", creator);
  SetIfNotEmpty(json, "date", date);
  json.SetString("date_added", date_added);
  json.SetString("description", description);
  // Here 0 is a real value and is written; only a negative number is left out. play_count follows
  // the same rule.
  if (duration >= 0) json.SetInt("duration", duration);
  SetIfNotEmpty(json, "genre", genre);
  SetIfNotEmpty(json, "language", language);
  SetIfNotEmpty(json, "long_desc", long_desc);
  json.SetInt("media_id", media_id);
  if (play_count >= 0) json.SetInt("play_count", play_count);
  json.SetString("play_date", play_date);
  json.SetInt("poster", poster);
  SetIfNotEmpty(json, "publisher", publisher);
  SetIfNotEmpty(json, "relation", relation);
  json.SetString("release_date", release_date);
  SetIfNotEmpty(json, "restricted", restricted);
  if (rating >= 0.0) json.SetDouble("rating", rating);  // false for NaN
  SetIfNotEmpty(json, "rights", rights);
  // Episode and season have a meaning only within a series, so its title decides for all three;
  // the numbers are then written whatever their value.
  if (!series.empty()) {
    json.SetString("series", series);
    json.SetInt("episode", episode);
    json.SetInt("season", season);
  }
  if (track_no > 0) json.SetInt("track_no", track_no);
  if (year > 0) json.SetInt("year", year);
  if (!thumbnails.empty()) {
    JsonArray list;
    for (const auto& image : thumbnails) list.Add(image.ToJson());
    json.Set("thumbnails", list);
  }
  // Left out when empty, whereas MetaInfo, MusicAlbumMeta and SeriesMeta write an empty list.
  if (!genres.empty()) json.SetStringList("genres", genres);
  return json;
}

std::string ItemMeta::ToString() const { return ToJson().ToJsonString(); }

void ItemMeta::SetGenres(const std::string& text) {
  genres = SplitGenreText(text);
  // Rebuilt from the list so that both forms agree: "Rock/Pop" is stored as "Rock,Pop".
  genre = Join(genres);
}

void ItemMeta::NormalizeGenres(int kind) {
  // Keeps a genre text that was set without a list; joining the empty list would overwrite it with
  // "".
  if (genres.empty()) return;
  // Entries are replaced one for one, so repeats stay. With kind 0, "Suspense" and " Holiday"
  // become "Thriller" and "Family", and genre becomes "Thriller,Family".
  for (auto& entry : genres) entry = NormalizeGenre(kind, entry);
  genre = Join(genres);
}

// Appends to genres and leaves the genre text alone, so a second call adds the same pieces again.
void MusicAlbumMeta::SplitGenre() {
  for (auto& piece : SplitGenreText(genre)) genres.push_back(std::move(piece));
}

JsonObject MusicAlbumMeta::ToJson() const {
  JsonObject json;
  json.SetString("album_art", album_art);
  SetIfNotEmpty(json, "artist", artist);
  SetIfNotEmpty(json, "date_added", date_added);
  SetIfNotEmpty(json, "description", description);
  json.SetUInt("duration", duration);
  SetIfNotEmpty(json, "genre", genre);
  json.SetInt("play_count", play_count);
  SetIfNotEmpty(json, "play_date", play_date);
  json.SetDouble("rating", rating);
  json.SetString("release_date", release_date);
  SetIfNotEmpty(json, "title", title);
  json.SetUInt("track_count", track_count);
  json.SetInt("year", year);
  json.SetStringList("genres", genres);
  // Posters are nested as a list under "images", and the object is written even when there are
  // none.
  JsonObject images;
  images.SetStringList("poster", posters);
  json.Set("images", images);
  return json;
}

JsonObject PhotoAlbumMeta::ToJson() const {
  JsonObject json;
  // album_art is an object of three texts here; the other records that have this key write a
  // single text.
  JsonObject art;
  art.SetString("original", original);
  art.SetString("thumbnail", thumbnail);
  art.SetString("thumbnail_small", thumbnail_small);
  json.Set("album_art", art);
  SetIfNotEmpty(json, "date_added", date_added);
  SetIfNotEmpty(json, "play_date", play_date);
  json.SetDouble("rating", rating);
  SetIfNotEmpty(json, "title", title);
  json.SetUInt("photo_count", photo_count);
  return json;
}

JsonObject SeriesMeta::ToJson() const {
  JsonObject json;
  json.SetString("album_art", album_art);
  json.SetInt("backdrop", backdrop);
  SetIfNotEmpty(json, "casts", casts);
  SetIfNotEmpty(json, "certification", certification);
  SetIfNotEmpty(json, "classification", classification);
  SetIfNotEmpty(json, "country", country);
  SetIfNotEmpty(json, "date_added", date_added);
  json.SetString("description", description);
  json.SetUInt("episode_count", episode_count);
  SetIfNotEmpty(json, "language", language);
  json.SetInt("meta_id", meta_id);
  SetIfNotEmpty(json, "play_date", play_date);
  json.SetInt("poster", poster);
  // A text in this record, left out when empty, while the album and season records write rating as
  // a number.
  SetIfNotEmpty(json, "rating", rating);
  SetIfNotEmpty(json, "release_date", release_date);
  json.SetUInt("season_count", season_count);
  SetIfNotEmpty(json, "studio", studio);
  SetIfNotEmpty(json, "title", title);
  SetIfNotEmpty(json, "trailer", trailer);
  json.SetStringList("genres", genres);
  // These lists stand beside the integer members "backdrop" and "poster" written above; the same
  // names occur at both levels with different types.
  JsonObject images;
  images.SetStringList("backdrop", backdrops);
  images.SetStringList("poster", posters);
  json.Set("images", images);
  SetIfNotEmpty(json, "update_time", update_time);
  return json;
}

// Only the title can be missing; the other members are written even when empty or at their
// defaults.
JsonObject SeasonMeta::ToJson() const {
  JsonObject json;
  json.SetString("album_art", album_art);
  json.SetString("date_added", date_added);
  json.SetInt("meta_id", meta_id);
  json.SetInt("play_count", play_count);
  json.SetString("play_date", play_date);
  json.SetDouble("rating", rating);
  json.SetInt("season", season);
  SetIfNotEmpty(json, "title", title);
  json.SetInt("episode_count", episode_count);
  return json;
}

// Uses "name" and "released", as MovieMeta does, where the series record has "title" and
// "release_date".
JsonObject EpisodeMeta::ToJson() const {
  JsonObject json;
  json.SetInt("id", id);
  json.SetInt("series_id", series_id);
  SetIfNotEmpty(json, "name", name);
  json.SetInt("episode_num", episode_num);
  SetIfNotEmpty(json, "rating", rating);
  SetIfNotEmpty(json, "released", released);
  SetIfNotEmpty(json, "update_time", update_time);
  SetIfNotEmpty(json, "writers", writers);
  return json;
}

JsonObject MovieMeta::ToJson() const {
  JsonObject json;
  json.SetInt("id", id);
  SetIfNotEmpty(json, "casts", casts);
  SetIfNotEmpty(json, "certification", certification);
  SetIfNotEmpty(json, "country", country);
  SetIfNotEmpty(json, "language", language);
  SetIfNotEmpty(json, "name", name);
  SetIfNotEmpty(json, "rating", rating);
  SetIfNotEmpty(json, "released", released);
  json.SetInt("runtime", runtime);
  SetIfNotEmpty(json, "studios", studios);
  SetIfNotEmpty(json, "synopsis", synopsis);
  SetIfNotEmpty(json, "trailer", trailer);
  SetIfNotEmpty(json, "update_time", update_time);
  // Each genre is an object from its own ToJson, not a plain text as in the other records, and an
  // empty list leaves the member out.
  if (!genres.empty()) {
    JsonArray list;
    for (const auto& genre_item : genres) list.Add(genre_item.ToJson());
    json.Set("genres", list);
  }
  return json;
}

}  // namespace LURNA
