/*
 * Checks the JSON forms of three record types by comparing whole ToJsonString texts, so the order
 * of members, the spacing and the escaped slashes all count. Each group starts from the default
 * form, moves to a filled record and its round trip through FromJson, and then to members that are
 * missing or of the wrong type. The MediaFile tests also build a record from a real file in a
 * temporary folder, and the MediaInfo ones turn a genre text into a list. The tests share two
 * small helpers but no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/json.h"
#include "foundation/quick_file_hash.h"
#include "media/media_file.h"
#include "media/media_info.h"
#include "media/watch_folder.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace LURNA {
namespace {

// Input given as literal text can hold wrong types, such as a number for filepath, which the typed
// fields and ToJson could not produce.
JsonObject Parse(const std::string& text) {
  Json value(text);
  return value.AsObject();
}

// ---- MediaFile ----

TEST(MediaFileTest, DefaultJsonForm) {
  // Pins what an untouched record sends: media_id, luhash and the times are missing while unset,
  // but id goes out even as -1.
  EXPECT_EQ(MediaFile().ToJson().ToJsonString(),
            R"({ "id": -1, "filepath": "", "filesize": 0, "synced": false, "uploading": false, "uploaded": false })");
}

// Every field set, sizes above 32 bits.
MediaFile FilledMediaFile() {
  MediaFile file;
  file.id = 7;
  file.media_id = 42;
  file.filepath = "/m/a.mkv";
  // Cut to 32 bits this would read 705032704, and the 4294967296 below, exactly 2^32, would read
  // 0, so a loss shows in the text either way.
  file.filesize = 5000000000;
  file.luhash = "abc";
  // The five times run from day 1 to day 5, so two members that swapped their values would not
  // give the expected text.
  file.added_time = "2024-01-01T00:00:00Z";
  file.modification_time = "2024-01-02T00:00:00Z";
  file.synced = true;
  file.synced_time = "2024-01-03T00:00:00Z";
  file.uploading = true;
  file.uploading_bytes = 4294967296;
  file.uploaded = true;
  file.uploaded_time = "2024-01-04T00:00:00Z";
  file.update_time = "2024-01-05T00:00:00Z";
  return file;
}

// The writer escapes slashes, so /m/a.mkv is expected as \/m\/a.mkv; in a raw string the backslash
// is a real character.
TEST(MediaFileTest, FullJsonFormInOrder) {
  EXPECT_EQ(FilledMediaFile().ToJson().ToJsonString(),
            R"({ "id": 7, "media_id": 42, "filepath": "\/m\/a.mkv", "filesize": 5000000000, "luhash": "abc", )"
            R"("added_time": "2024-01-01T00:00:00Z", "modification_time": "2024-01-02T00:00:00Z", "synced": true, )"
            R"("synced_time": "2024-01-03T00:00:00Z", "uploading": true, "uploading_bytes": 4294967296, )"
            R"("uploaded": true, "uploaded_time": "2024-01-04T00:00:00Z", "update_time": "2024-01-05T00:00:00Z" })");
}

TEST(MediaFileTest, FlagTimesFollowTheirFlags) {
  MediaFile file;
  // 0 is left out just like the unset -1, while the 42 of the filled record is sent.
  file.media_id = 0;
  file.synced_time = "2024-01-03T00:00:00Z";
  file.uploading_bytes = 10;
  file.uploaded_time = "2024-01-04T00:00:00Z";
  JsonObject json = file.ToJson();
  // The three values set above are all missing here, because their flags are still false; a value
  // alone does not bring its member.
  EXPECT_EQ(json.Keys(), (std::vector<std::string>{"id", "filepath", "filesize", "synced", "uploading", "uploaded"}));

  // A set flag brings its member even when the text is empty.
  MediaFile flagged;
  flagged.synced = true;
  flagged.uploading = true;
  flagged.uploaded = true;
  // An empty added_time, luhash or update_time stays out even here, since no flag stands behind
  // those members.
  EXPECT_EQ(flagged.ToJson().ToJsonString(),
            R"({ "id": -1, "filepath": "", "filesize": 0, "synced": true, "synced_time": "", "uploading": true, )"
            R"("uploading_bytes": 0, "uploaded": true, "uploaded_time": "" })");
}

TEST(MediaFileTest, CopyAndAssignmentKeepEveryField) {
  MediaFile source = FilledMediaFile();
  // A value other than the helper's 42 shows that the assignment takes the present state of the
  // source.
  source.media_id = 99;
  MediaFile target;
  target = source;
  EXPECT_EQ(target.media_id, 99);
  EXPECT_EQ(target.id, 7);
  // Comparing texts covers the fields only because the filled record writes all its members; with
  // default records a field lost in copying would go unnoticed.
  EXPECT_EQ(target.ToJson().ToJsonString(), source.ToJson().ToJsonString());
  MediaFile copy(source);
  EXPECT_EQ(copy.ToJson().ToJsonString(), source.ToJson().ToJsonString());
}

TEST(MediaFileTest, RoundTrip) {
  MediaFile file = FilledMediaFile();
  MediaFile read;
  // ASSERT stops here on failure, as comparing a record that was not read would only add noise.
  ASSERT_TRUE(read.FromJson(file.ToJson()));
  EXPECT_EQ(read.ToJson().ToJsonString(), file.ToJson().ToJsonString());
}

TEST(MediaFileTest, FromJsonNeedsStringFilepath) {
  for (const char* text : {R"({ "id": 5 })", R"({ "filepath": 12, "id": 5 })", R"({ "filepath": null, "id": 5 })"}) {
    MediaFile file;
    // These presets prove that a refusal changes nothing: if members were stored before filepath
    // is checked, id would become 5.
    file.id = 8;
    file.filepath = "/kept";
    EXPECT_FALSE(file.FromJson(Parse(text))) << text;
    EXPECT_EQ(file.id, 8) << text;
    EXPECT_EQ(file.filepath, "/kept") << text;
  }
}

TEST(MediaFileTest, FromJsonSkipsMissingAndWrongTypedMembers) {
  MediaFile file;
  file.id = 8;
  file.filesize = 77;
  file.luhash = "kept";
  file.synced = true;
  file.uploading_bytes = 9;
  // Close values are not converted: true does not become id 1, 1.5 is not rounded to a filesize,
  // and "no" does not clear the flag. Such members are skipped one by one and the call still
  // succeeds.
  ASSERT_TRUE(file.FromJson(Parse(
      R"({ "filepath": "/new", "id": true, "filesize": 1.5, "luhash": 3, "synced": "no", "uploading_bytes": [] })")));
  EXPECT_EQ(file.filepath, "/new");
  EXPECT_EQ(file.id, 8);
  EXPECT_EQ(file.filesize, 77);
  EXPECT_EQ(file.luhash, "kept");
  EXPECT_TRUE(file.synced);
  EXPECT_EQ(file.uploading_bytes, 9);
  EXPECT_EQ(file.media_id, -1);

  // Numbers written as decimal texts and flags as integers are usable.
  ASSERT_TRUE(file.FromJson(Parse(R"({ "filepath": "/n", "id": "12", "filesize": "6000000000", "synced": 0 })")));
  EXPECT_EQ(file.id, 12);
  // The number is above 2^32, so a decimal text has to be read with 64 bits too.
  EXPECT_EQ(file.filesize, 6000000000);
  EXPECT_FALSE(file.synced);
}

TEST(MediaFileTest, FromExistingFile) {
  test::TempDir dir;
  std::string path = dir.WriteFile("sub/clip.mkv", std::string(1000, 'x'));
  // sys_days is midnight UTC, so the expected 05:06:07Z does not depend on the time zone of the
  // machine. last_write_time takes file_clock times, whose epoch may differ from that of the
  // system clock, hence the conversion.
  auto when = std::chrono::sys_days{std::chrono::year{2021} / 3 / 4} + std::chrono::hours{5} +
              std::chrono::minutes{6} + std::chrono::seconds{7};
  fs::last_write_time(path, std::chrono::file_clock::from_sys(when));

  // The path text stays as passed, even when not canonical.
  std::string as_passed = dir.path() + "/sub/../sub/clip.mkv";
  // With round brackets this line would declare a function with a parameter named as_passed.
  MediaFile file{fs::path(as_passed)};
  EXPECT_EQ(file.id, -1);
  EXPECT_EQ(file.media_id, -1);
  EXPECT_EQ(file.filepath, as_passed);
  EXPECT_EQ(file.filesize, 1000);
  EXPECT_FALSE(file.luhash.empty());
  // Hashing the plain path gives the same value as the record got through the detour, since both
  // lead to the same file.
  EXPECT_EQ(file.luhash, QuickFileHash(path));
  EXPECT_EQ(file.modification_time, "2021-03-04T05:06:07Z");
  // Building a record from a file does not stamp added_time; the caller has to set it.
  EXPECT_TRUE(file.added_time.empty());
  EXPECT_FALSE(file.synced);
}

TEST(MediaFileTest, MissingFileThrows) {
  test::TempDir dir;
  // The file is examined in the constructor, so a bad path surfaces as an exception and no
  // half-filled record is left behind.
  EXPECT_THROW(MediaFile{fs::path(dir.Join("absent.mkv"))}, fs::filesystem_error);
  EXPECT_THROW(MediaFile{fs::path(dir.path())}, fs::filesystem_error);  // a folder has no file size
}

// ---- MediaInfo ----

TEST(MediaInfoTest, DefaultSendsOnlyFilesizeAndGenres) {
  // These two are written whatever they hold. An empty array has a blank inside, "[ ]", in the
  // writer's form.
  EXPECT_EQ(MediaInfo().ToJson().ToJsonString(), R"({ "filesize": 0, "genres": [ ] })");
}

// The member names are the field names as spelled, camel case beside underscores, so tidying a
// field name must not carry over into the JSON.
TEST(MediaInfoTest, FullJsonFormInOrder) {
  MediaInfo info;
  info.luhash = "h";
  info.filesize = 5000000000;
  info.mediaType = "track";
  info.dvdId = "d";
  info.discId = "c";
  info.isrc = "i";
  info.opensubtitlesHash = "o";
  info.puid = "p";
  info.id3tagTitle = "T";
  info.id3tagArtist = "A";
  info.id3tagAlbumArtist = "AA";
  info.id3tagAlbum = "AL";
  info.id3tagTrackNo = 1;
  info.id3tagDiscNo = 2;
  info.id3tagYear = 1999;
  info.filename = "f.mp3";
  info.directory = "/m";
  info.title = "t";
  info.contentType = "tv";
  info.parent_meta_no = 3;
  info.meta_no = 4;
  info.year = 2001;
  info.genres = {"Rock", "Pop"};
  EXPECT_EQ(info.ToJson().ToJsonString(),
            R"({ "luhash": "h", "filesize": 5000000000, "mediaType": "track", "dvdId": "d", "discId": "c", )"
            R"("isrc": "i", "opensubtitlesHash": "o", "puid": "p", "id3tagTitle": "T", "id3tagArtist": "A", )"
            R"("id3tagAlbumArtist": "AA", "id3tagAlbum": "AL", "id3tagTrackNo": 1, "id3tagDiscNo": 2, )"
            R"("id3tagYear": 1999, "filename": "f.mp3", "directory": "\/m", "title": "t", "contentType": "tv", )"
            R"("parent_meta_no": 3, "meta_no": 4, "year": 2001, "genres": [ "Rock", "Pop" ] })");
}

TEST(MediaInfoTest, NumbersOnlyAboveZero) {
  MediaInfo info;
  // Zero and negative numbers both count as unset. Only meta_no, at 1, gets through, which puts
  // the limit between 0 and 1; filesize does not follow this rule.
  info.year = 0;
  info.id3tagYear = -1;
  info.parent_meta_no = 0;
  info.meta_no = 1;
  info.id3tagTrackNo = -5;
  EXPECT_EQ(info.ToJson().ToJsonString(), R"({ "filesize": 0, "meta_no": 1, "genres": [ ] })");
}

TEST(MediaInfoTest, RoundTrip) {
  MediaInfo info;
  info.luhash = "h";
  info.filesize = 6000000000;
  info.mediaType = "video";
  info.title = "Alien";
  info.contentType = "movie";
  info.year = 1979;
  info.id3tagTrackNo = 9;
  // The repeated genre has to survive, so the list must not be turned into a set on the way.
  info.genres = {"Rock", "Rock", "Other"};
  MediaInfo read;
  EXPECT_TRUE(read.FromJson(info.ToJson()));
  EXPECT_EQ(read.ToJson().ToJsonString(), info.ToJson().ToJsonString());
  EXPECT_EQ(read.genres, info.genres);
}

TEST(MediaInfoTest, FromJsonSkipsMissingAndWrongTypedMembers) {
  MediaInfo info;
  info.title = "kept";
  info.year = 1980;
  info.filesize = 10;
  info.genres = {"Jazz"};
  // No member is required here, so the call succeeds even with four unusable ones. A genres text
  // is not split by FromJson; only SetGenres does that.
  EXPECT_TRUE(info.FromJson(Parse(R"({ "title": 5, "year": false, "filesize": {}, "genres": "Rock", "meta_no": 2 })")));
  EXPECT_EQ(info.title, "kept");
  EXPECT_EQ(info.year, 1980);
  EXPECT_EQ(info.filesize, 10);
  EXPECT_EQ(info.genres, (std::vector<std::string>{"Jazz"}));
  EXPECT_EQ(info.meta_no, 2);

  // A genres array replaces the list with its string elements only.
  EXPECT_TRUE(info.FromJson(Parse(R"({ "genres": [ "Pop", 3, null, "Folk", "" ] })")));
  EXPECT_EQ(info.genres, (std::vector<std::string>{"Pop", "Folk", ""}));
  // An empty array clears the list, whereas the "{ }" below has no genres member and would leave
  // it alone.
  EXPECT_TRUE(info.FromJson(Parse(R"({ "genres": [ ] })")));
  EXPECT_TRUE(info.genres.empty());
  EXPECT_TRUE(info.FromJson(Parse("{ }")));
  EXPECT_EQ(info.title, "kept");
}

TEST(MediaInfoTest, SetGenres) {
  struct Case {
    std::string text;
    std::vector<std::string> expected;
  };
  // The text is cut at comma, slash, bar and backslash, empty pieces are dropped, and each
  // remaining piece is mapped to a known genre or to "Other". So "Britpop/Jazz|" gives Britpop,
  // which maps to Pop, and Jazz, while the closing bar adds nothing. Case does not matter, as DUB
  // becomes Electronic, and repeats stay.
  const Case cases[] = {
      {"Britpop/Jazz|", {"Pop", "Jazz"}},
      {"Rock,,Rock", {"Rock", "Rock"}},
      {"Zzyzx", {"Other"}},
      {"", {}},
      {"Jazz, ,Blues", {"Jazz", " ", "Blues"}},  // a piece of blanks stays as it is
      {" Hip Hop \\ DUB", {"Hip-Hop", "Electronic"}},  // pieces are found untrimmed
      {",/|\\", {}},
      {"Trance|Trance", {"Electronic", "Electronic"}},
      {"Pop, Rock", {"Pop", "Rock"}},
  };
  for (const auto& c : cases) {
    MediaInfo info;
    // The old entry must be gone in each case, even for an empty text, so SetGenres replaces the
    // list and does not add to it.
    info.genres = {"stale"};
    info.SetGenres(c.text);
    EXPECT_EQ(info.genres, c.expected) << "'" << c.text << "'";
  }
}

// ---- WatchFolder ----

TEST(WatchFolderTest, DefaultJsonForm) {
  // scan_time is a text even when it holds a number, so its default is "0" in quotes. The other
  // members are sent even when empty, but update_time waits until it is set.
  EXPECT_EQ(WatchFolder().ToJson().ToJsonString(),
            R"({ "id": 0, "path": "", "scan_time": "0", "status": "", "type": "", "num_imported": 0, )"
            R"("num_queued": 0, "num_total": 0, "num_unknown": 0 })");
}

TEST(WatchFolderTest, FullJsonFormAndRoundTrip) {
  WatchFolder folder;
  folder.id = 4;
  folder.path = "/music";
  folder.scan_time = "1700000000";
  folder.status = WatchFolderStatus::kScanned;
  folder.type = "t";
  folder.num_imported = 1;
  folder.num_queued = 2;
  folder.num_total = 3;
  folder.num_unknown = 4;
  folder.update_time = "2024-01-05T00:00:00Z";
  EXPECT_EQ(folder.ToJson().ToJsonString(),
            R"({ "id": 4, "path": "\/music", "scan_time": "1700000000", "status": "SCANNED", "type": "t", )"
            R"("num_imported": 1, "num_queued": 2, "num_total": 3, "num_unknown": 4, )"
            R"("update_time": "2024-01-05T00:00:00Z" })");

  WatchFolder read;
  ASSERT_TRUE(read.FromJson(folder.ToJson()));
  // Single fields are compared because the texts would differ: the source writes update_time and
  // the record read back has none.
  EXPECT_EQ(read.id, 4);
  EXPECT_EQ(read.status, "SCANNED");
  EXPECT_EQ(read.num_unknown, 4);
  EXPECT_EQ(read.update_time, "");  // not read back
}

TEST(WatchFolderTest, FromJsonNeedsStringPath) {
  WatchFolder folder;
  folder.id = 2;
  EXPECT_FALSE(folder.FromJson(Parse(R"({ "id": 9 })")));
  EXPECT_FALSE(folder.FromJson(Parse(R"({ "path": [ ], "id": 9 })")));
  EXPECT_EQ(folder.id, 2);
  // A text counts as usable for id, so "x" overwrites the 2 with 0, while the number given for
  // status is of the wrong type and is skipped.
  ASSERT_TRUE(folder.FromJson(Parse(R"({ "path": "/p", "id": "x", "status": 1, "num_total": 7 })")));
  EXPECT_EQ(folder.path, "/p");
  EXPECT_EQ(folder.id, 0);  // a text without digits reads as 0
  EXPECT_EQ(folder.status, "");
  EXPECT_EQ(folder.num_total, 7);
  EXPECT_EQ(folder.scan_time, "0");
}

TEST(WatchFolderTest, StatusTexts) {
  // The constants are C strings, and STREQ compares their characters, not their addresses. These
  // texts reach the JSON through status, so changing one changes the records written.
  EXPECT_STREQ(WatchFolderStatus::kWatching, "WATCHING");
  EXPECT_STREQ(WatchFolderStatus::kCalculating, "CALCULATING");
  EXPECT_STREQ(WatchFolderStatus::kScanning, "SCANNING");
  EXPECT_STREQ(WatchFolderStatus::kScanned, "SCANNED");
  EXPECT_STREQ(WatchFolderStatus::kDisconnected, "DISCONNECTED");
  EXPECT_STREQ(WatchFolderStatus::kDeleted, "DELETED");
}

}  // namespace
}  // namespace LURNA
