/*
 * Checks the library's records, mainly the JSON each one writes. Most tests fill a few records,
 * pair them with the expected text and hand the table to one helper, so that default values,
 * optional members and their order are all pinned by a string comparison. The rest cover status
 * words, UPnP classes, equality, shared files in copies, and the helpers that keep a genre list
 * and its joined text in step.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "media/media_objects.h"
#include "media/meta_records.h"

namespace LURNA {
namespace {

// The JSON object is built when the table is, so later changes to a record do not reach its case.
struct JsonCase {
  const char* name;
  JsonObject actual;
  const char* expected;  // the compact printed form
};

// Comparing printed text makes member order, number format and the escaped slash part of the
// contract. EXPECT lets the remaining cases run after a failure, and the name tells which one
// failed.
void ExpectAll(const std::vector<JsonCase>& cases) {
  for (const auto& c : cases) EXPECT_EQ(c.actual.ToJsonString(), c.expected) << c.name;
}

TEST(MediaObjectsTest, ObjectRecordsWriteTheirMembersInOrder) {
  FileObject file;
  file.id = 4;
  file.dvdid = "DVD";
  // The size is above 4294967296, so it would be cut short if it passed through a 32-bit integer
  // on its way to the JSON.
  file.filesize = 5'000'000'000;
  file.filepath = "/m/a.mkv";
  file.luhash = "H";
  file.status = kFileObjectReady;
  FileObject bad_status;
  // No status has the value 9. The member is still written, with an empty text, whereas a default
  // record says "invalid".
  bad_status.status = 9;
  MediaItem item;
  item.files.push_back(std::make_shared<MediaFile>());
  item.images.push_back(std::make_shared<ImageCacheInfo>());
  ImageInfo image;
  // An image writes its update time only when it has one; the thumbnail in ItemMetaPresenceRules
  // has none and lacks the member. A FileObject, by contrast, writes the member even when empty.
  image.update_time = "t";
  // Some members appear only when filled: the default MediaObject has no "title", and the default
  // FileObject has neither "dvdid" nor "luhash". Others, such as "filepath", are written even when
  // empty.
  ExpectAll({
      {"default MediaObject", MediaObject().ToJson(), R"({ "id": -1, "parent_id": -1, "class_id": 0, "object_id": -1 })"},
      {"MediaObject with title", MediaObject(1, 2, "Films", 14, 3).ToJson(),
       R"({ "id": 1, "parent_id": 2, "class_id": 14, "object_id": 3, "title": "Films" })"},
      {"default FileObject", FileObject().ToJson(),
       R"({ "id": -1, "parent_id": -1, "class_id": 0, "filesize": 0, "filepath": "", "modification_time": "", )"
       R"("status": "invalid", "update_time": "" })"},
      {"FileObject above 4 GiB", file.ToJson(),
       R"({ "id": 4, "parent_id": -1, "class_id": 0, "dvdid": "DVD", "filesize": 5000000000, )"
       R"("filepath": "\/m\/a.mkv", "modification_time": "", "luhash": "H", "status": "ready", "update_time": "" })"},
      {"unknown status", bad_status.ToJson(),
       R"({ "id": -1, "parent_id": -1, "class_id": 0, "filesize": 0, "filepath": "", "modification_time": "", )"
       R"("status": "", "update_time": "" })"},
      {"ObjectMeta", ObjectMeta().ToJson(), R"({ "object_id": -1, "meta_id": 0, "active": false, "update_time": "" })"},
      {"AlbumMeta", AlbumMeta().ToJson(), R"({ "album_id": 0, "meta_id": 0 })"},
      {"ImageInfo", image.ToJson(),
       R"({ "id": -1, "image_id": 0, "path": "", "source": "", "type": "", "width": 0, "height": 0, "update_time": "t" })"},
      {"MediaItem with a file and an image", item.ToJson(),
       R"({ "id": -1, "media_id": -1, "meta_id": -1, "cloud_enabled": false, "status": "", "type": "", )"
       R"("description": "", "play_date": "", "play_count": 0, "files": [ { "id": -1, "filepath": "", "filesize": 0, )"
       R"("synced": false, "uploading": false, "uploaded": false } ], "images": [ { "id": -1, "source": "", "type": "", )"
       R"("cache": "", "download_id": -1, "download_date": "" } ] })"},
      {"GenreItem", GenreItem().ToJson(), R"({ "id": -1, "type": "", "name": "" })"},
      {"KeyValue", KeyValue{"k", "v"}.ToJson(), R"({ "key": "k", "value": "v" })"},
  });
}

TEST(MediaObjectsTest, StatusTextsAndUpnpClasses) {
  EXPECT_EQ(FileObjectStatusText(7), "disconnected");
  EXPECT_EQ(FileObjectStatusText(-1), "");
  EXPECT_EQ(ParseFileObjectStatus("ready"), 3);
  // Words are matched with their case. One that is not recognised gives 0, not an error.
  EXPECT_EQ(ParseFileObjectStatus("Ready"), 0);
  EXPECT_EQ(ParseFileObjectStatus("missing"), 5);
  EXPECT_EQ(kUpnpClasses.size(), 13u);
  MediaObject track;
  track.class_id = 5;
  // An id may occur in more than one pair of the class table, so the order of the pairs decides
  // the result and reordering them can change it.
  EXPECT_EQ(track.GetUpnpClass(), "object.item.audioItem") << "the first pair for an id wins";
  FileObject file;
  file.class_id = 6;
  // An id without a pair gives an empty class.
  EXPECT_EQ(file.GetUpnpClass(), "");
  EXPECT_EQ(GetUpnpClass(14), "object.container.album.videoAlbum");
  EXPECT_EQ(GetUpnpClass(15), "object.container.playlistContainer");
}

TEST(MediaObjectsTest, FileObjectEqualityComparesEveryField) {
  FileObject a;
  a.filepath = "/x";
  FileObject b = a;
  EXPECT_TRUE(a == b);
  b.status = 1;
  EXPECT_TRUE(a != b);
  // Starting again from a copy leaves the update time as the only difference, which is enough to
  // make two records unequal.
  b = a;
  b.update_time = "later";
  EXPECT_FALSE(a == b);
}

TEST(MediaObjectsTest, CopiedMediaItemSharesItsFiles) {
  MediaItem a;
  a.files.push_back(std::make_shared<MediaFile>());
  // The copy duplicates the list but not the files, as both lists hold shared pointers to the same
  // objects. A change made through one item shows in the other.
  MediaItem b = a;
  b.files.front()->filepath = "/shared";
  EXPECT_EQ(a.files.front()->filepath, "/shared");
}

TEST(MetaRecordsTest, ItemMetaPresenceRules) {
  ItemMeta plain;
  ItemMeta full;
  // A negative duration or play count drops its member, while 0 is written, as the default record
  // shows. NaN does the same for the rating, since JSON has no way to write it.
  full.duration = -1;
  full.play_count = -1;
  full.rating = std::nan("");
  // Episode and season are set here without a series name, and neither is written. The next record
  // has the same two numbers with a series, and there both appear.
  full.episode = 3;
  full.season = 2;
  ItemMeta series;
  series.series = "S";
  series.episode = 3;
  series.season = 2;
  series.bitrate = 320;
  series.track_no = 1;
  series.year = 1999;
  series.artist = "Art";
  series.album = "Alb";
  series.thumbnails.push_back(ImageInfo());
  // This fills the list and the joined text at once, so the JSON has "genres" with three entries
  // and "genre" as "Rock,Pop,Jazz".
  series.SetGenres("Rock/Pop,Jazz");
  ExpectAll({
      {"defaults", plain.ToJson(),
       R"({ "id": -1, "object_id": -1, "title": "", "album_art": "", "backdrop": 0, "date_added": "", )"
       R"("description": "", "duration": 0, "media_id": -1, "play_count": 0, "play_date": "", "poster": 0, )"
       R"("release_date": "", "rating": 0.000000 })"},
      {"negative duration and count, NaN rating, no series", full.ToJson(),
       R"({ "id": -1, "object_id": -1, "title": "", "album_art": "", "backdrop": 0, "date_added": "", )"
       R"("description": "", "media_id": -1, "play_date": "", "poster": 0, "release_date": "" })"},
      {"series, album and lists", series.ToJson(),
       R"({ "id": -1, "object_id": -1, "title": "", "album": "Alb", "album_art": "", "artist": "Art", "backdrop": 0, )"
       R"("bitrate": 320, "date_added": "", "description": "", "duration": 0, "genre": "Rock,Pop,Jazz", )"
       R"("media_id": -1, "play_count": 0, "play_date": "", "poster": 0, "release_date": "", "rating": 0.000000, )"
       R"("series": "S", "episode": 3, "season": 2, "track_no": 1, "year": 1999, "thumbnails": [ { "id": -1, )"
       R"("image_id": 0, "path": "", "source": "", "type": "", "width": 0, "height": 0 } ], )"
       R"("genres": [ "Rock", "Pop", "Jazz" ] })"},
  });
  EXPECT_EQ(plain.ToString(), plain.ToJson().ToJsonString());
}

TEST(MetaRecordsTest, GenreHelpers) {
  // Slash, backslash, comma and bar all separate genres. Empty pieces are dropped but blanks are
  // kept: "a\b|c,,/ d " gives a, b, c and " d ", joined again with commas.
  const struct {
    const char* text;
    std::vector<std::string> genres;
    const char* genre;
  } cases[] = {
      {"Rock/Pop,Jazz", {"Rock", "Pop", "Jazz"}, "Rock,Pop,Jazz"},
      {"", {}, ""},
      {"a\\b|c,,/ d ", {"a", "b", "c", " d "}, "a,b,c, d "},
      {"|||", {}, ""},
  };
  for (const auto& c : cases) {
    ItemMeta meta;
    // Old values in both members show that they are replaced, even by an empty text, and not added
    // to.
    meta.genres = {"old"};
    meta.genre = "old";
    meta.SetGenres(c.text);
    EXPECT_EQ(meta.genres, c.genres) << c.text;
    EXPECT_EQ(meta.genre, c.genre) << c.text;
  }

  ItemMeta film;
  film.genres = {"disaster", ""};
  // Kind 0 uses the film vocabulary, so "disaster" becomes "Drama". An empty entry stays in the
  // list and is joined too, which leaves the trailing comma in "Drama,".
  film.NormalizeGenres(0);
  EXPECT_EQ(film.genres, (std::vector<std::string>{"Drama", ""}));
  EXPECT_EQ(film.genre, "Drama,");
  ItemMeta none;
  none.genre = "kept";
  // With no list to normalize, the joined text is left alone instead of being overwritten with an
  // empty one.
  none.NormalizeGenres(0);
  EXPECT_EQ(none.genre, "kept");

  MusicAlbumMeta album;
  album.genres = {"First"};
  album.genre = "Rock|Blues";
  // Unlike SetGenres, this adds the pieces of the text after the genres already in the list.
  album.SplitGenre();
  EXPECT_EQ(album.genres, (std::vector<std::string>{"First", "Rock", "Blues"}));
}

TEST(MetaRecordsTest, MetaInfoExtrasAndReading) {
  MetaInfo with_title;
  with_title.title = "T";
  // Extras are written between the duration and the update time. Though "title" is listed first
  // here, "a" comes out first, so the order of this list is not the order in the JSON.
  with_title.extras = {{"title", "X"}, {"a", "1"}};
  MetaInfo without_title;
  without_title.extras = {{"title", "X"}};
  ExpectAll({
      // A key written twice moves to the end, as every JsonObject key does.
      {"extra replaces title", with_title.ToJson(),
       R"({ "id": -1, "parent_id": -1, "type": "", "genres": [ ], "meta_no": 0, "parent_meta_no": 0, )"
       R"("release_date": "", "duration": 0, "a": "1", "title": "X", "update_time": "" })"},
      {"extra after duration", without_title.ToJson(),
       R"({ "id": -1, "parent_id": -1, "type": "", "genres": [ ], "meta_no": 0, "parent_meta_no": 0, )"
       R"("release_date": "", "duration": 0, "title": "X", "update_time": "" })"},
  });
  MetaInfo read;
  read.title = "kept";
  // An id given as text is accepted and converted to 12. The title in the JSON is not taken over,
  // and an object without an id is refused.
  EXPECT_TRUE(read.FromJson(Json(R"({"id": "12", "title": "ignored"})").AsObject()));
  EXPECT_EQ(read.id, 12);
  EXPECT_EQ(read.title, "kept");
  EXPECT_FALSE(read.FromJson(Json(R"({"title": "x"})").AsObject()));
}

TEST(MetaRecordsTest, AlbumSeriesAndFilmRecords) {
  SeriesMeta series;
  series.posters = {"p"};
  series.backdrops = {"b"};
  series.update_time = "u";
  MovieMeta movie;
  movie.name = "Heat";
  // The copy is taken before the genre is added, so the two films differ in that alone. A film
  // without genres omits the member, whereas a music album writes an empty list.
  MovieMeta movie_with_genre = movie;
  movie_with_genre.genres.push_back(GenreItem{3, "movie", "Crime"});
  EpisodeMeta episode;
  episode.name = "Pilot";
  // The same idea can have another shape in each record: "album_art" is a text for a music album,
  // series or season, but an object with three sizes for a photo album. A music album without a
  // date writes "0000-00-00", not an empty text.
  ExpectAll({
      {"default MusicAlbumMeta", MusicAlbumMeta().ToJson(),
       R"({ "album_art": "", "duration": 0, "play_count": 0, "rating": 0.000000, "release_date": "0000-00-00", )"
       R"("track_count": 0, "year": 0, "genres": [ ], "images": { "poster": [ ] } })"},
      {"default PhotoAlbumMeta", PhotoAlbumMeta().ToJson(),
       R"({ "album_art": { "original": "", "thumbnail": "", "thumbnail_small": "" }, "rating": 0.000000, )"
       R"("photo_count": 0 })"},
      {"SeriesMeta", series.ToJson(),
       R"({ "album_art": "", "backdrop": 0, "description": "", "episode_count": 0, "meta_id": 0, "poster": 0, )"
       R"("season_count": 0, "genres": [ ], "images": { "backdrop": [ "b" ], "poster": [ "p" ] }, "update_time": "u" })"},
      {"default SeasonMeta", SeasonMeta().ToJson(),
       R"({ "album_art": "", "date_added": "", "meta_id": 0, "play_count": 0, "play_date": "", "rating": 0.000000, )"
       R"("season": 0, "episode_count": 0 })"},
      {"EpisodeMeta", episode.ToJson(), R"({ "id": -1, "series_id": -1, "name": "Pilot", "episode_num": 0 })"},
      {"MovieMeta without genres", movie.ToJson(), R"({ "id": -1, "name": "Heat", "runtime": 0 })"},
      {"MovieMeta with a genre", movie_with_genre.ToJson(),
       R"({ "id": -1, "name": "Heat", "runtime": 0, "genres": [ { "id": 3, "type": "movie", "name": "Crime" } ] })"},
  });
}

}  // namespace
}  // namespace LURNA
