// The library's music road: a walked directory's tracks become albums on
// the cloud and entries of the recent list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library_fixture.h"
#include "support/audio_files.h"
#include "support/captured_log.h"

namespace LURNA::test {
namespace {

class LibraryMusicTest : public LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    LogIn();
    CreateDb();
    Cloud().ClearRequests();
  }

  void Track(const std::string& relative, const TrackTags& tags) {
    const std::string path = dir_.Join(relative);
    WriteSilentMp3(path, 8);
    ASSERT_TRUE(WriteTags(path, tags)) << path;
  }

  std::vector<RecentSyncedItem> Recent() const {
    std::vector<RecentSyncedItem> recent;
    library_->GetRecentSynced(recent, 0, 0);
    return recent;
  }
};

TEST_F(LibraryMusicTest, WalkedDirectorySendsItsAlbumsOnceAndListsThem) {
  Track("a1.mp3", {"A one", "Art", "A", "Rock", "", 1, 2001});
  Track("a2.mp3", {"A two", "Art", "A", "Rock", "", 2, 2001});
  Track("a3.mp3", {"A three", "Art", "A", "Rock", "", 3, 2001});
  Track("b1.mp3", {"B one", "Bee", "B", "Jazz", "", 1, 2002});
  Track("b2.mp3", {"B two", "Bee", "B", "Jazz", "", 2, 2002});

  library_->OnDirAdded(dir_.path());
  JsonArray requests = Cloud().Requests("/api/media-library/add-album");
  ASSERT_EQ(requests.Size(), 2u);
  std::vector<size_t> sizes;
  for (unsigned i = 0; i < requests.Size(); ++i) {
    JsonObject params;
    std::string data;
    JsonObject(requests[i]).GetObject("params", params);
    params.GetString("data", data);
    JsonArray tracks{Json(data)};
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
  library_->OnDirAdded(dir_.path());
  EXPECT_EQ(Cloud().Requests("/api/media-library/add-album").Size(), 0u);
  EXPECT_EQ(Recent().size(), 2u);
}

TEST_F(LibraryMusicTest, DirectoryThatCannotBeListedIsLogged) {
  CapturedLog log;
  library_->OnDirAdded(dir_.Join("gone"));
  EXPECT_TRUE(log.Contains("ERROR: cannot add album dir! path: " + dir_.Join("gone"))) << log.All();
  EXPECT_EQ(Cloud().Requests("/api/media-library/add-album").Size(), 0u);
}

TEST_F(LibraryMusicTest, TrackDescriptionCarriesFileAndTags) {
  Track("song.mp3", {"Song", "Singer", "Record", "Hard Rock", "", 4, 1999});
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
