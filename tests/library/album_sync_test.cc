/*
 * Puts small tagged audio files in a temporary directory, syncs it through AlbumSync and checks
 * what reaches the fixture's cloud. AlbumSync asks RecordingSink for a track's fields, sends the
 * tracks that share an album text as one request through client_, and tells the sink once an album
 * has gone through. A test therefore has two views: requests as they arrived, failed ones
 * included, and albums reported as synced. TakeAlbumRequests empties the first view at each call,
 * while the sink's list grows for the whole test. The last test needs no cloud and checks the
 * directory listing by itself.
 */
#include "library/album_sync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "cloud/cloud_fixture.h"
#include "foundation/file_utils.h"
#include "foundation/quick_file_hash.h"
#include "library/audio_tags.h"
#include "media/media_info.h"
#include "support/audio_files.h"
#include "support/captured_log.h"
#include "support/special_files.h"
#include "support/temp_dir.h"

namespace LURNA::test {
namespace {

// Serves both to pick the album requests out of the cloud's record and to aim a fault at them.
constexpr const char* kAddAlbum = "/api/media-library/add-album";

// Describes tracks as the library does (file fields and tags) and records
// the albums it is told about, oldest first.
class RecordingSink : public AlbumSyncSink {
 public:
  // The file fields are filled before the tags are read, so a false result can still leave
  // directory, filename, filesize and luhash set. The return value reports the tags alone.
  bool GetMediaInfo(const std::string& path, MediaInfo& out) override {
    const std::filesystem::path p(path);
    out.directory = p.parent_path().string();
    out.filename = p.filename().string();
    out.filesize = FileSize(path);
    out.luhash = QuickFileHash(path);
    out.mediaType = "track";
    return GetMusicMeta(path, out);
  }
  void OnAlbumSynced(const std::string& album, const std::string& syncTime) override {
    // Guards synced_ against a reader on another thread; Synced takes the same lock and returns a
    // copy, which the caller can compare after the lock is gone.
    std::lock_guard lock(mutex_);
    synced_.push_back(album);
    // The time differs from run to run, so its length is checked and not its value.
    EXPECT_EQ(syncTime.size(), 20u) << syncTime;
  }
  std::vector<std::string> Synced() const {
    std::lock_guard lock(mutex_);
    return synced_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> synced_;
};

// One add-album request as the cloud received it.
struct AlbumRequest {
  std::vector<std::string> titles;  // of the tracks, in the order sent
  std::vector<std::string> albums;
  std::vector<std::string> genres;  // every track's genres joined by "+", tracks joined by " "
};

// Logs in before the test body, so client_ has an account to send albums to. A test's AlbumSync is
// a local object and is gone before sink_ and dir_, which it uses.
class AlbumSyncTest : public CloudFixture {
 protected:
  void SetUp() override {
    // A fatal failure returns only from the function it occurs in. Without this wrapper a failed
    // base SetUp would go on to LogIn with a half-built fixture.
    ASSERT_NO_FATAL_FAILURE(CloudFixture::SetUp());
    ASSERT_TRUE(LogIn());
  }

  // An MP3 or M4A (by the name's extension) of a few frames with these tags.
  [[nodiscard]] ::testing::AssertionResult Track(const std::string& relative, const TrackTags& tags) {
    const std::string path = dir_.Join(relative);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The match is case-sensitive: a name ending in ".M4A" would get MP3 data.
    if (relative.ends_with(".m4a")) {
      WriteSilentM4a(path, 1);
    } else {
      WriteSilentMp3(path, 8);
    }
    // An assertion result instead of a bool lets the caller's ASSERT_TRUE print the path that
    // could not be tagged.
    if (WriteTags(path, tags)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "cannot tag " << path;
  }

  // The add-album requests since the last call, in arrival order.
  std::vector<AlbumRequest> TakeAlbumRequests() {
    // Call this after SyncAlbumDir has returned: the requests are read first and cleared last, so
    // one that arrived in between would be lost.
    std::vector<AlbumRequest> out;
    JsonArray requests = Cloud().Requests(kAddAlbum);
    for (unsigned i = 0; i < requests.Size(); ++i) {
      JsonObject params;
      std::string data;
      JsonObject(requests[i]).GetObject("params", params);
      params.GetString("data", data);
      // The tracks travel as JSON text inside the string "data", hence this second parse. The
      // braces matter: with parentheses the line would declare a function named tracks.
      JsonArray tracks{Json(data)};
      AlbumRequest request;
      for (unsigned t = 0; t < tracks.Size(); ++t) {
        MediaInfo track;
        track.FromJson(JsonObject(tracks[t]));
        request.titles.push_back(track.id3tagTitle);
        request.albums.push_back(track.id3tagAlbum);
        std::string genres;
        // Genres Pop and Jazz become "Pop+Jazz". A track without genres still adds an entry, "",
        // so titles, albums and genres keep the same index for the same track.
        for (const std::string& g : track.genres) genres += (genres.empty() ? "" : "+") + g;
        request.genres.push_back(genres);
      }
      out.push_back(request);
    }
    Cloud().ClearRequests();
    return out;
  }

  // Three tracks of "A", two of "B", one without an album, and a subfolder
  // with tracks of "A" and "C".
  void MakeCollection() {
    // The values are title, artist, album, genre, comment, track number and year. "Loose" below
    // has a title and an artist but an empty album text, which is what keeps it out of the
    // requests.
    ASSERT_TRUE(Track("a1.mp3", {"A one", "Art", "A", "Hard Rock", "", 1, 2001}));
    ASSERT_TRUE(Track("b1.m4a", {"B one", "Bee", "B", "synthpop/JAZZ", "", 1, 2002}));
    ASSERT_TRUE(Track("a2.m4a", {"A two", "Art", "A", "hard rock", "", 2, 2001}));
    ASSERT_TRUE(Track("untagged.mp3", {"Loose", "Nobody", "", "Pop", "", 0, 0}));
    ASSERT_TRUE(Track("a3.mp3", {"A three", "Art", "A", "Polka", "", 3, 2001}));
    ASSERT_TRUE(Track("b2.mp3", {"B two", "Bee", "B", "", "", 2, 2002}));
    ASSERT_TRUE(Track("sub/c1.mp3", {"C one", "Sea", "C", "Pop", "", 1, 2003}));
    ASSERT_TRUE(Track("sub/a4.mp3", {"A four", "Art", "A", "Rock", "", 4, 2001}));
  }

  // Takes a copy, so the request itself keeps its order. Needed because the file system, not the
  // test, decides the order in which a directory lists its files.
  static std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }

  TempDir dir_;
  RecordingSink sink_;
};

TEST_F(AlbumSyncTest, OneRequestPerAlbumOfTheDirectoryItself) {
  ASSERT_NO_FATAL_FAILURE(MakeCollection());
  // A file that is not audio, placed beside the tracks; the two requests expected below show that
  // it adds nothing.
  dir_.WriteFile("cover.jpg", "jpeg");
  AlbumSync sync(*client_, sink_);

  ASSERT_TRUE(sync.SyncAlbumDir(dir_.path(), true));
  std::vector<AlbumRequest> requests = TakeAlbumRequests();
  ASSERT_EQ(requests.size(), 2u);
  // A first: album texts in byte order; tracks in the directory's listing order.
  EXPECT_EQ(requests[0].albums, std::vector<std::string>(3, "A"));
  EXPECT_EQ(Sorted(requests[0].titles), (std::vector<std::string>{"A one", "A three", "A two"}));
  // "Hard Rock" and "hard rock" both become Rock, and Polka, which has no genre of its own,
  // becomes Other.
  EXPECT_EQ(Sorted(requests[0].genres), (std::vector<std::string>{"Other", "Rock", "Rock"}));
  EXPECT_EQ(requests[1].albums, std::vector<std::string>(2, "B"));
  EXPECT_EQ(Sorted(requests[1].titles), (std::vector<std::string>{"B one", "B two"}));
  // "synthpop/JAZZ" is split at the slash, matched without regard to case and kept in tag order:
  // Pop, then Jazz. The empty genre of "B two" gives no genre at all, not Other.
  EXPECT_EQ(Sorted(requests[1].genres), (std::vector<std::string>{"", "Pop+Jazz"}));
  // Two names for six audio files: "Loose" has no album, so nothing is reported for it.
  EXPECT_EQ(sink_.Synced(), (std::vector<std::string>{"A", "B"}));

  // The subfolder goes when its own directory is reported.
  ASSERT_TRUE(sync.SyncAlbumDir(dir_.Join("sub"), true));
  requests = TakeAlbumRequests();
  ASSERT_EQ(requests.size(), 2u);
  // "A" already went out for the parent directory, yet it goes again here with the subfolder's one
  // track. An album text that was sent from one directory does not silence the same text in
  // another.
  EXPECT_EQ(requests[0].titles, std::vector<std::string>{"A four"});
  EXPECT_EQ(requests[1].titles, std::vector<std::string>{"C one"});
}

// One AlbumSync is used throughout, since the test is about what it remembers between calls.
TEST_F(AlbumSyncTest, AlbumSentOnceUntilItsTracksChange) {
  ASSERT_NO_FATAL_FAILURE(MakeCollection());
  AlbumSync sync(*client_, sink_);
  ASSERT_TRUE(sync.SyncAlbumDir(dir_.path(), true));
  ASSERT_EQ(TakeAlbumRequests().size(), 2u);

  ASSERT_TRUE(sync.SyncAlbumDir(dir_.path(), true));
  EXPECT_TRUE(TakeAlbumRequests().empty());
  // Still the two reports of the first call: the sink's list is not emptied by TakeAlbumRequests,
  // so a repeated report would make it longer.
  EXPECT_EQ(sink_.Synced().size(), 2u);

  // A retagged track sends its album again, whole; the other stays quiet.
  ASSERT_TRUE(Track("b2.mp3", {"B two (remastered)", "Bee", "B", "", "", 2, 2002}));
  ASSERT_TRUE(sync.SyncAlbumDir(dir_.path(), true));
  std::vector<AlbumRequest> requests = TakeAlbumRequests();
  ASSERT_EQ(requests.size(), 1u);
  // "B one" did not change but is sent along, because a request carries the album's full track
  // list.
  EXPECT_EQ(Sorted(requests[0].titles), (std::vector<std::string>{"B one", "B two (remastered)"}));

  // A track more is a change too.
  ASSERT_TRUE(Track("a5.mp3", {"A five", "Art", "A", "", "", 5, 2001}));
  ASSERT_TRUE(sync.SyncAlbumDir(dir_.path(), true));
  requests = TakeAlbumRequests();
  ASSERT_EQ(requests.size(), 1u);
  // The three tracks from MakeCollection and the new one.
  EXPECT_EQ(requests[0].titles.size(), 4u);
}

TEST_F(AlbumSyncTest, FailedAlbumIsSentAgainNextTime) {
  ASSERT_TRUE(Track("a1.mp3", {"A one", "Art", "A", "", "", 1, 0}));
  ASSERT_TRUE(Track("b1.mp3", {"B one", "Bee", "B", "", "", 1, 0}));
  // The fault strikes a single request. Albums go in byte order, so "A" meets it and "B" gets
  // through.
  Cloud().SetFault("http500", kAddAlbum);
  AlbumSync sync(*client_, sink_);

  // True although "A" failed: the result does not tell whether the albums arrived.
  ASSERT_TRUE(sync.SyncAlbumDir(dir_.path(), true));
  // The cloud records the failed request too, so two requests stand against one synced album.
  EXPECT_EQ(TakeAlbumRequests().size(), 2u);
  EXPECT_EQ(sink_.Synced(), std::vector<std::string>{"B"});

  ASSERT_TRUE(sync.SyncAlbumDir(dir_.path(), true));
  std::vector<AlbumRequest> requests = TakeAlbumRequests();
  // "B" was accepted the first time and is not repeated; only the failed album is still owed.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].titles, std::vector<std::string>{"A one"});
  // The order is that of success, which is why "A" comes last here.
  EXPECT_EQ(sink_.Synced(), (std::vector<std::string>{"B", "A"}));
}

// The files and the AlbumSync object stay the same while the client changes accounts. What was
// sent to the first account must not count as sent to the second.
TEST_F(AlbumSyncTest, AnotherAccountGetsEveryAlbum) {
  ASSERT_TRUE(Track("a1.mp3", {"A one", "Art", "A", "", "", 1, 0}));
  AlbumSync sync(*client_, sink_);
  ASSERT_TRUE(sync.SyncAlbumDir(dir_.path(), true));
  ASSERT_EQ(TakeAlbumRequests().size(), 1u);

  JsonObject other;
  other.SetString("email", "other@example.com");
  other.SetString("password", "pw");
  Cloud().CreateAccount(other);
  client_->Logout();
  std::string error;
  ASSERT_EQ(client_->Login("other@example.com", "pw", &error), 0) << error;
  // Starts the count afresh, so the request found below comes from the sync that follows.
  Cloud().ClearRequests();

  ASSERT_TRUE(sync.SyncAlbumDir(dir_.path(), true));
  EXPECT_EQ(TakeAlbumRequests().size(), 1u);
}

TEST_F(AlbumSyncTest, AlbumTextsAreComparedExactly) {
  ASSERT_TRUE(Track("1.mp3", {"One", "", "Album", "", "", 1, 0}));
  ASSERT_TRUE(Track("2.mp3", {"Two", "", "album", "", "", 2, 0}));
  ASSERT_TRUE(Track("3.mp3", {"Three", "", "Album ", "", "", 3, 0}));
  AlbumSync sync(*client_, sink_);
  ASSERT_TRUE(sync.SyncAlbumDir(dir_.path(), true));
  // No case folding and no trimming. "Album" precedes "Album " because it is a prefix of it, and
  // both precede "album" because capital letters have lower byte values.
  EXPECT_EQ(sink_.Synced(), (std::vector<std::string>{"Album", "Album ", "album"}));
  EXPECT_EQ(TakeAlbumRequests().size(), 3u);
}

// Covers the ways to end up with no request, including two that also fail. A directory with
// nothing to send is a success, as is one with syncing turned off; a path that is not a directory
// is an error.
TEST_F(AlbumSyncTest, DirectoriesWithoutAlbumsSendNothing) {
  struct Case {
    const char* name;
    std::string directory;
    bool sync;
    bool result;
    const char* log;
  };
  ASSERT_TRUE(Track("music/untagged.mp3", {"Loose", "", "", "", "", 0, 0}));
  dir_.WriteFile("music/broken.mp3", "no frames here");
  dir_.WriteFile("music/sub/deep.mp3", "");
  // This track has an album, so in the "sync off" case it is the flag that holds it back.
  ASSERT_TRUE(Track("tagged/t.mp3", {"T", "", "Kept back", "", "", 1, 0}));
  dir_.WriteFile("empty/.keep", "");
  const std::vector<Case> cases = {
      {"only untagged tracks", dir_.Join("music"), true, true, nullptr},
      {"empty directory", dir_.Join("empty"), true, true, nullptr},
      {"sync off", dir_.Join("tagged"), false, true, nullptr},
      {"missing directory", dir_.Join("gone"), true, false, "ERROR: invalid directory! dir: "},
      {"a file", dir_.Join("tagged/t.mp3"), true, false, "ERROR: invalid directory! dir: "},
  };
  AlbumSync sync(*client_, sink_);
  for (const Case& c : cases) {
    // A new capture for each case, so a message from an earlier case cannot satisfy a later one.
    CapturedLog log;
    EXPECT_EQ(sync.SyncAlbumDir(c.directory, c.sync), c.result) << c.name;
    if (c.log != nullptr) {
      EXPECT_TRUE(log.Contains(c.log + c.directory)) << c.name << "\n" << log.All();
    }
  }
  // Checked once for all the cases together; a failure here does not name the case that sent
  // something.
  EXPECT_TRUE(TakeAlbumRequests().empty());
  EXPECT_TRUE(sink_.Synced().empty());
}

TEST_F(AlbumSyncTest, UnreadableTrackIsSkippedAndTheRestSent) {
  ASSERT_TRUE(Track("a1.mp3", {"A one", "", "A", "", "", 1, 0}));
  dir_.WriteFile("a2.m4a", "not an mp4");
  AlbumSync sync(*client_, sink_);
  CapturedLog log;
  ASSERT_TRUE(sync.SyncAlbumDir(dir_.path(), true));
  EXPECT_TRUE(log.Contains("WARN: cannot retrive meta data from file! " + dir_.Join("a2.m4a"))) << log.All();
  // Both files count as found, because the listing goes by name and type. The broken one drops out
  // later, when its tags are read.
  EXPECT_TRUE(log.Contains("2 tracks found in dir: " + dir_.path())) << log.All();
  std::vector<AlbumRequest> requests = TakeAlbumRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].titles, std::vector<std::string>{"A one"});
}

TEST(SearchDirectChildrenForTracksTest, ListsAudioFilesOfTheDirectoryOnly) {
  TempDir dir;
  // The files are empty on purpose of the check: contents play no part in the listing. "B.FLAC"
  // shows that the extension is matched without regard to case.
  dir.WriteFile("a.mp3", "");
  dir.WriteFile("B.FLAC", "");
  dir.WriteFile("c.avi", "");
  dir.WriteFile("d.jpg", "");
  dir.WriteFile("sub/e.mp3", "");
  // Only regular files are tracks; a link to one is one.
  std::filesystem::create_symlink(dir.Join("a.mp3"), dir.Join("f-link.mp3"));
  std::filesystem::create_symlink(dir.Join("missing.mp3"), dir.Join("g-dangling.mp3"));
  std::filesystem::create_directories(dir.Join("h-folder.mp3"));
  // Opening a pipe for reading can block until a writer appears, so an entry like this has to be
  // ruled out by its type.
  ASSERT_TRUE(MakeFifo(dir.Join("i-pipe.mp3")));
  MakeEndlessCharDevice(dir.Join("j-random.mp3"));  // left out where mknod is refused
  // The search appends to the list and leaves existing entries in place. The sort below therefore
  // starts after the first one.
  std::vector<std::string> out = {"kept"};
  ASSERT_TRUE(SearchDirectChildrenForTracks(dir.path(), out));
  std::sort(out.begin() + 1, out.end());
  EXPECT_EQ(out, (std::vector<std::string>{"kept", dir.Join("B.FLAC"), dir.Join("a.mp3"), dir.Join("f-link.mp3")}));

  CapturedLog log;
  // The missing directory's exception is caught inside and becomes false plus a log line; it does
  // not reach the caller.
  EXPECT_FALSE(SearchDirectChildrenForTracks(dir.Join("missing"), out));
  EXPECT_TRUE(log.Contains("ERROR: exception caught in SearchDirectChildrenForTracks! path: " + dir.Join("missing")))
      << log.All();
}

}  // namespace
}  // namespace LURNA::test
