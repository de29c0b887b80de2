// The library's music road: a walked directory's tracks become albums on
// the cloud and entries of the recent list.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "foundation/quick_file_hash.h"
#include "library_fixture.h"
#include "support/audio_files.h"
#include "support/captured_log.h"

namespace LURNA::test {
namespace {

class LibraryMusicTest : public LibraryFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(LibraryFixture::SetUp());
    ASSERT_TRUE(LogIn());
    ASSERT_TRUE(CreateDb());
    Cloud().ClearRequests();
  }

  // What the importer's walk does with a directory, and the wait for the
  // album sync it queued.
  [[nodiscard]] ::testing::AssertionResult AddDir(const std::string& directory) {
    library_->OnDirAdded(directory);
    if (library_->WaitForAlbumSyncsForTest()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the album syncs of " << directory << " did not end";
  }

  [[nodiscard]] ::testing::AssertionResult Track(const std::string& relative, const TrackTags& tags) {
    const std::string path = dir_.Join(relative);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    WriteSilentMp3(path, 8);
    if (WriteTags(path, tags)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "cannot tag " << path;
  }

  // The tracks of each album request so far.
  static std::vector<JsonArray> AlbumRequests() {
    std::vector<JsonArray> out;
    JsonArray requests = Cloud().Requests("/api/media-library/add-album");
    for (unsigned i = 0; i < requests.Size(); ++i) {
      JsonObject params;
      std::string data;
      JsonObject(requests[i]).GetObject("params", params);
      params.GetString("data", data);
      out.emplace_back(Json(data));
    }
    return out;
  }

  // The luhash of each track of every album request so far, by path.
  static std::map<std::string, std::string> AlbumLuhashes() {
    std::map<std::string, std::string> out;
    for (const JsonArray& tracks : AlbumRequests()) {
      for (unsigned t = 0; t < tracks.Size(); ++t) {
        std::string directory, filename, luhash;
        JsonObject(tracks[t]).GetString("directory", directory);
        JsonObject(tracks[t]).GetString("filename", filename);
        JsonObject(tracks[t]).GetString("luhash", luhash);
        out[directory + "/" + filename] = luhash;
      }
    }
    return out;
  }
  std::string RowLuhash(const std::string& path) const {
    const std::string text = Sqlite3(DbPath(), "SELECT luhash FROM media_files WHERE filepath = '" + path + "';");
    return text.empty() ? text : text.substr(0, text.size() - 1);
  }
  size_t Kept() const { return library_->FingerprintsForTest().SizeForTest(); }

  std::vector<RecentSyncedItem> Recent() const {
    std::vector<RecentSyncedItem> recent;
    library_->GetRecentSynced(recent, 0, 0);
    return recent;
  }
};

TEST_F(LibraryMusicTest, WalkedDirectorySendsItsAlbumsOnceAndListsThem) {
  ASSERT_TRUE(Track("a1.mp3", {"A one", "Art", "A", "Rock", "", 1, 2001}));
  ASSERT_TRUE(Track("a2.mp3", {"A two", "Art", "A", "Rock", "", 2, 2001}));
  ASSERT_TRUE(Track("a3.mp3", {"A three", "Art", "A", "Rock", "", 3, 2001}));
  ASSERT_TRUE(Track("b1.mp3", {"B one", "Bee", "B", "Jazz", "", 1, 2002}));
  ASSERT_TRUE(Track("b2.mp3", {"B two", "Bee", "B", "Jazz", "", 2, 2002}));

  ASSERT_TRUE(AddDir(dir_.path()));
  const std::vector<JsonArray> requests = AlbumRequests();
  ASSERT_EQ(requests.size(), 2u);
  std::vector<size_t> sizes;
  for (const JsonArray& tracks : requests) {
    sizes.push_back(tracks.Size());
    // The library's own description: file fields as well as tags.
    JsonObject first(tracks[0]);
    std::string media_type, directory, luhash;
    first.GetString("mediaType", media_type);
    first.GetString("directory", directory);
    first.GetString("luhash", luhash);
    EXPECT_EQ(media_type, "track");
    EXPECT_EQ(directory, dir_.path());
    EXPECT_FALSE(luhash.empty());
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{3, 2}));

  std::vector<RecentSyncedItem> recent = Recent();
  ASSERT_EQ(recent.size(), 2u);
  EXPECT_EQ(recent[0].title, "B");
  EXPECT_EQ(recent[1].title, "A");
  for (const RecentSyncedItem& item : recent) {
    EXPECT_EQ(item.type, "album");
    EXPECT_FALSE(item.ToJson().HasKey("extra"));
  }

  // A rescan of the directory sends nothing and lists nothing new.
  Cloud().ClearRequests();
  ASSERT_TRUE(AddDir(dir_.path()));
  EXPECT_EQ(Cloud().Requests("/api/media-library/add-album").Size(), 0u);
  EXPECT_EQ(Recent().size(), 2u);
}

// The walk that reports a directory does not wait for its albums: they are
// read and sent on the album thread.
TEST_F(LibraryMusicTest, ADirectoryAddedDoesNotWaitForItsAlbums) {
  ASSERT_TRUE(Track("a1.mp3", {"A one", "Art", "A", "Rock", "", 1, 2001}));
  JsonObject stall;
  stall.SetString("kind", "stall");
  stall.SetString("path", "/api/media-library/add-album");
  stall.SetInt("seconds", 3);
  stall.SetInt("times", 1);
  Cloud().SetFault(stall);
  library_->OnDirAdded(dir_.path());
  EXPECT_TRUE(Recent().empty()) << "returned before the cloud answered";
  ASSERT_TRUE(library_->WaitForAlbumSyncsForTest());
  ASSERT_EQ(Recent().size(), 1u);
  EXPECT_EQ(Recent()[0].title, "A");
}

// A track is read for its album's description and for its row: whichever
// comes first reads it, the other takes what it found, unless the file was
// written since.
// A track without an album text is never sent: its folder's album sync
// reads only its tags, never its fingerprint.
TEST_F(LibraryMusicTest, ATrackWithoutAnAlbumCostsTheAlbumSyncItsTagsOnly) {
  ASSERT_TRUE(Track("D/1.mp3", {"One", "Dee", "", "Rock", "", 1, 2001}));
  ASSERT_TRUE(Track("D/2.mp3", {"Two", "Dee", "D", "Rock", "", 2, 2001}));
  ASSERT_TRUE(AddDir(dir_.Join("D")));
  EXPECT_EQ(Kept(), 1u) << "the album's one track only";
  ASSERT_EQ(AlbumLuhashes().size(), 1u);
}

TEST_F(LibraryMusicTest, ATrackIsFingerprintedOnceWhicheverOfItsRowAndAlbumComesFirst) {
  // The importer's first scan: the album first, then the rows.
  ASSERT_TRUE(Track("A/1.mp3", {"One", "Art", "A", "Rock", "", 1, 2001}));
  ASSERT_TRUE(Track("A/2.mp3", {"Two", "Art", "A", "Rock", "", 2, 2001}));
  ASSERT_TRUE(AddDir(dir_.Join("A")));
  EXPECT_EQ(Kept(), 2u);
  library_->OnFileAdded(dir_.Join("A/1.mp3"));
  library_->OnFileAdded(dir_.Join("A/2.mp3"));
  EXPECT_EQ(Kept(), 0u) << "both rows took the album's fingerprints";

  // A file handed over before its folder's album is described.
  ASSERT_TRUE(Track("B/1.mp3", {"One", "Bee", "B", "Jazz", "", 1, 2002}));
  library_->OnFileAdded(dir_.Join("B/1.mp3"));
  EXPECT_EQ(Kept(), 1u);
  ASSERT_TRUE(AddDir(dir_.Join("B")));
  EXPECT_EQ(Kept(), 0u) << "the album took the row's fingerprint";

  // Written again after the album read it: read again for the row.
  ASSERT_TRUE(Track("C/1.mp3", {"One", "Sea", "C", "Pop", "", 1, 2003}));
  ASSERT_TRUE(AddDir(dir_.Join("C")));
  const std::string path = dir_.Join("C/1.mp3");
  WriteSilentMp3(path, 12);
  ASSERT_TRUE(WriteTags(path, {"One again", "Sea", "C", "Pop", "", 1, 2003}));
  library_->OnFileAdded(path);
  EXPECT_EQ(RowLuhash(path), QuickFileHash(path));
  EXPECT_EQ(Kept(), 1u) << "the new reading, for the folder's next album description";

  // What was sent and what was recorded agree, as if each were read alone.
  const std::map<std::string, std::string> sent = AlbumLuhashes();
  ASSERT_EQ(sent.size(), 4u);
  for (const char* track : {"A/1.mp3", "A/2.mp3", "B/1.mp3"}) {
    const std::string file = dir_.Join(track);
    EXPECT_EQ(RowLuhash(file), QuickFileHash(file)) << track;
    EXPECT_EQ(sent.at(file), RowLuhash(file)) << track;
  }
  EXPECT_NE(sent.at(path), RowLuhash(path)) << "the album was described before the file was written";

  // A rescan of recorded tracks keeps nothing: no row will take it.
  ASSERT_TRUE(AddDir(dir_.Join("A")));
  EXPECT_EQ(Kept(), 1u);
}

TEST_F(LibraryMusicTest, DirectoryThatCannotBeListedIsLogged) {
  CapturedLog log;
  ASSERT_TRUE(AddDir(dir_.Join("gone")));
  EXPECT_TRUE(log.Contains("ERROR: cannot add album dir! path: " + dir_.Join("gone"))) << log.All();
  EXPECT_EQ(Cloud().Requests("/api/media-library/add-album").Size(), 0u);
}

TEST_F(LibraryMusicTest, TrackDescriptionCarriesFileAndTags) {
  ASSERT_TRUE(Track("song.mp3", {"Song", "Singer", "Record", "Hard Rock", "", 4, 1999}));
  MediaInfo info;
  ASSERT_TRUE(library_->GetMediaInfo(dir_.Join("song.mp3"), info));
  EXPECT_EQ(info.mediaType, "track");
  EXPECT_EQ(info.filename, "song.mp3");
  EXPECT_EQ(info.id3tagTitle, "Song");
  EXPECT_EQ(info.id3tagAlbum, "Record");
  EXPECT_EQ(info.id3tagTrackNo, 4);
  EXPECT_EQ(info.id3tagYear, 1999);
  EXPECT_EQ(info.genres, std::vector<std::string>{"Rock"});
}

}  // namespace
}  // namespace LURNA::test
