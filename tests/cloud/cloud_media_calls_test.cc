/*
 * Checks the client calls for media, playback, the social feed and pattern documents by comparing
 * the exact query or body that the fake cloud recorded, then the code and data the caller gets
 * back. Each CloudMediaTest starts logged in with an empty request record, so a test can speak of
 * the only request to a path. Faults and prepared answers replace the service's reply where a test
 * needs an odd one. Expected bodies are partly built with the program's own ToJson() and
 * UrlEncode(), so those tests check what is sent, not how these two work.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LuNetwork/http_client.h"
#include "cloud_fixture.h"
#include "foundation/machine_identity.h"
#include "media/media_info.h"
#include "support/captured_log.h"

namespace LURNA {
namespace {

class CloudMediaTest : public test::CloudFixture {
 protected:
  void SetUp() override {
    // A fatal failure in the base SetUp() only returns from that function. The wrapper ends this
    // one too, before it uses a client that may not exist.
    ASSERT_NO_FATAL_FAILURE(CloudFixture::SetUp());
    ASSERT_TRUE(LogIn());
    token_ = client_->GetToken();
  }

  static MediaInfo Film() {
    MediaInfo media;
    media.luhash = "0123456789ABCDEF";
    // More than 32 bits can hold (4294967295), so a size cut short anywhere would show.
    media.filesize = 5000000000;
    media.mediaType = "video";
    media.filename = "Heat (1995).mkv";
    media.directory = "/media/films";
    media.title = "Heat";
    media.contentType = "movie";
    media.year = 1995;
    media.genres = {"Crime", "Drama"};
    return media;
  }

  // The number makes hash, size and name differ between tracks, and the "&" in the file name would
  // split the form body if it were not encoded.
  static MediaInfo Track(int number) {
    MediaInfo media;
    media.luhash = "HASH" + std::to_string(number);
    media.filesize = 1000 + number;
    media.mediaType = "track";
    media.filename = std::to_string(number) + " - Song & Dance.mp3";
    media.directory = "/media/music/Album";
    media.id3tagAlbum = "Album";
    media.id3tagTrackNo = number;
    return media;
  }

  static JsonObject OnlyRequest(const std::string& path) {
    JsonArray requests = Cloud().Requests(path);
    EXPECT_EQ(requests.Size(), 1u) << path;
    // Guards the index, since the EXPECT above does not stop the function. Without a request the
    // caller gets an object made from an empty Json.
    return JsonObject(requests.Size() > 0 ? requests[0] : Json());
  }

  static int RequestCount() { return static_cast<int>(Cloud().Requests().Size()); }

  std::string token_;
};

TEST_F(CloudMediaTest, AddMediaSendsTheMediaObjectWithThisMachine) {
  const MediaInfo film = Film();
  int media_id = -1;
  ASSERT_EQ(client_->AddMedia(film, media_id), 0);
  EXPECT_GE(media_id, 1001);

  // The client adds the machine and the program's identity to the media itself. The Film() object
  // passed in has none of these members set by the test.
  JsonObject sent = film.ToJson();
  sent.SetString("machine_id", GetMachineId());
  sent.SetString("client_type", "LURNA_WIN");
  sent.SetString("client_version", "2.0.0");
  const JsonObject request = OnlyRequest("/api/media-library/add");
  EXPECT_EQ(request["query"].AsString(), "");
  EXPECT_EQ(request["body"].AsString(), "token=" + token_ + "&data=" + HttpClient::UrlEncode(sent.ToJsonString()));

  JsonArray stored(Cloud().AdminGet("media"));
  ASSERT_EQ(stored.Size(), 1u);
  JsonObject media(stored[0]);
  EXPECT_EQ(media["title"].AsString(), "Heat");
  EXPECT_EQ(media["machine_id"].AsString(), GetMachineId());
  EXPECT_EQ(client_->AddMediaAndGetId(film), media_id) << "the same file keeps its id";
}

TEST_F(CloudMediaTest, AddMediaReadsTheIdFromDigitsOnly) {
  // A string of digits is accepted as an id. An object or a missing value gives -5, and an error
  // status gives -4 even though its "data" of 5 would be a valid id. In the failing rows media_id
  // keeps the -7 it started with.
  const struct {
    const char* answer;
    int rc;
    int id;
  } cases[] = {{R"({"status": "success", "data": "1234"})", 0, 1234},
               {R"({"status": "success", "data": {"id": 5}})", -5, -7},
               {R"({"status": "success"})", -5, -7},
               {R"({"status": "error_x", "data": 5})", -4, -7}};
  for (const auto& c : cases) {
    AnswerNext("/api/media-library/add", c.answer);
    int media_id = -7;
    EXPECT_EQ(client_->AddMedia(Film(), media_id), c.rc) << c.answer;
    EXPECT_EQ(media_id, c.id) << c.answer;
  }
  AnswerNext("/api/media-library/add", R"({"status": "success", "data": []})");
  // This form has no room for a separate code: the unusable data gives -1 here, where AddMedia()
  // gives -5 for such an answer.
  EXPECT_EQ(client_->AddMediaAndGetId(Film()), -1);
}

TEST_F(CloudMediaTest, AddAlbumSendsEveryTrackWithThisMachine) {
  // An empty album is refused before anything is sent. Logged out, the same call gives -1, so the
  // login is checked first.
  EXPECT_EQ(client_->AddAlbum({}), -3);
  EXPECT_EQ(RequestCount(), 0);

  const std::vector<MediaInfo> tracks = {Track(1), Track(2), Track(3)};
  ASSERT_EQ(client_->AddAlbum(tracks), 0);
  JsonArray sent;
  for (const MediaInfo& track : tracks) {
    // Each track carries the machine id but, unlike in AddMedia(), no client type or version. The
    // order of the array is the order of the tracks.
    JsonObject object = track.ToJson();
    object.SetString("machine_id", GetMachineId());
    sent.Add(object);
  }
  const JsonObject request = OnlyRequest("/api/media-library/add-album");
  EXPECT_EQ(request["body"].AsString(), "token=" + token_ + "&data=" + HttpClient::UrlEncode(sent.ToJsonString()));

  JsonArray albums(Cloud().AdminGet("albums"));
  ASSERT_EQ(albums.Size(), 1u);
  EXPECT_EQ(JsonArray(JsonObject(albums[0])["tracks"]).Size(), 3u);
}

TEST_F(CloudMediaTest, NotLoggedInSendsNothing) {
  client_->Logout();
  // Clears the record after the logout, so that the final count covers only the calls below.
  Cloud().ClearRequests();
  int media_id = 0;
  JsonObject out;
  BrowseResult result;
  std::string url;
  JsonArray feed;
  EXPECT_EQ(client_->AddMedia(Film(), media_id), -1);
  EXPECT_EQ(client_->AddMediaAndGetId(Film()), -1);
  EXPECT_EQ(client_->AddAlbum({Track(1)}), -1);
  EXPECT_EQ(client_->AddAlbum({}), -1);
  EXPECT_EQ(client_->GetMediaJson(1, out), -1);
  EXPECT_EQ(client_->BrowseMediaQuery(JsonObject(), result), -1);
  EXPECT_FALSE(client_->BrowseMedia("movie", 0, 10));
  EXPECT_EQ(client_->UpdateMedia(JsonObject()), -1);
  EXPECT_EQ(client_->DeleteMedia(1), -1);
  EXPECT_EQ(client_->DeleteFile(1), -1);
  EXPECT_EQ(client_->GetCloudFileUrl(1, 0, url), -1);
  EXPECT_EQ(client_->SaveProfileData(JsonObject()), -1);
  EXPECT_EQ(client_->GetFeed("", 0, ""), -1);
  EXPECT_EQ(client_->GetFeedList(feed, ""), -1);
  // The playback calls look for the active profile first.
  EXPECT_EQ(client_->MarkPlayed(1), -9);
  EXPECT_EQ(client_->UpdatePlayhead(1, 5), -9);
  EXPECT_EQ(client_->SaveRating(1, 4.5), -9);
  EXPECT_EQ(RequestCount(), 0);
}

TEST_F(CloudMediaTest, GetMediaJsonGivesTheWholeAnswer) {
  const int id = client_->AddMediaAndGetId(Film());
  JsonObject out;
  ASSERT_EQ(client_->GetMediaJson(id, out), 0);
  EXPECT_EQ(out["status"].AsString(), "success");
  EXPECT_EQ(JsonObject(out["data"])["title"].AsString(), "Heat");

  test::CapturedLog log;
  // Three kinds of failure: -4 when the service refuses, -3 when the answer is valid JSON but no
  // object, like "[1]", and -2 for an HTTP error.
  EXPECT_EQ(client_->GetMediaJson(424242, out), -4);
  EXPECT_TRUE(log.Contains("[CloudManager] online api return error! error_not_found"));
  AnswerNext("/api/media-library/get", "[1]");
  EXPECT_EQ(client_->GetMediaJson(id, out), -3);
  Cloud().SetFault("http500", "/api/media-library/get");
  EXPECT_EQ(client_->GetMediaJson(id, out), -2);
}

TEST_F(CloudMediaTest, BrowseGoesToTheDeletedListWhenAsked) {
  const int id = client_->AddMediaAndGetId(Film());
  // Something of another type, so that a total of 1 shows that the type filter reached the
  // service.
  client_->AddMediaAndGetId(Track(1));
  BrowseResult result;
  JsonObject params;
  params.SetString("type", "movie");
  ASSERT_EQ(client_->BrowseMediaQuery(params, result), 0);
  EXPECT_EQ(result.total, 1);
  EXPECT_EQ(result.count, 1);
  EXPECT_EQ(result.limit, 100);
  EXPECT_EQ(JsonArray(result.response["data"]).Size(), 1u);

  ASSERT_EQ(client_->DeleteMedia(id), 0);
  JsonObject request = OnlyRequest("/api/media-library/delete");
  EXPECT_EQ(request["body"].AsString(), "token=" + token_ + "&id=" + std::to_string(id));

  BrowseResult deleted;
  params.SetInt("limit", 5);
  params.SetInt("start", 0);
  ASSERT_EQ(client_->BrowseDeletedMedia(params, deleted), 0);
  request = OnlyRequest("/api/media-library/deleted");
  // The token comes first, then the parameters sorted by name, not in the order they were set:
  // "type" was set first and is sent last. The client adds _deleted=true itself.
  EXPECT_EQ(request["query"].AsString(), "token=" + token_ + "&_deleted=true&limit=5&start=0&type=movie");
  EXPECT_EQ(deleted.count, 1);
  EXPECT_EQ(deleted.limit, 5);

  test::CapturedLog log;
  Cloud().SetFault("status", "/api/media-library/browse");
  EXPECT_EQ(client_->BrowseMediaQuery(JsonObject(), result), -4);
  // Even on a refusal the caller can read the service's answer in result.response.
  EXPECT_EQ(result.response["status"].AsString(), "error_fault");
}

TEST_F(CloudMediaTest, BrowseMediaSendsOnlyWhatIsSet) {
  test::CapturedLog log;
  // An empty type and zeros for start and limit are left out of the query, while recognized=1 is
  // sent either way. The log shows the same URL with the token replaced by "***".
  ASSERT_TRUE(client_->BrowseMedia("", 0, 0));
  ASSERT_TRUE(client_->BrowseMedia("tv", 20, 10));
  JsonArray requests = Cloud().Requests("/api/media-library/browse");
  ASSERT_EQ(requests.Size(), 2u);
  EXPECT_EQ(JsonObject(requests[0])["query"].AsString(), "token=" + token_ + "&recognized=1");
  EXPECT_EQ(JsonObject(requests[1])["query"].AsString(), "token=" + token_ + "&limit=10&recognized=1&start=20&type=tv");
  EXPECT_TRUE(log.Contains("[CloudManager] BrowseMedia, url: " + Cloud().BaseUrl() +
                           "/media-library/browse?token=***&recognized=1"))
      << log.All();
  EXPECT_EQ(log.All().find(token_), std::string::npos);
}

TEST_F(CloudMediaTest, CloudFileUrlsByQuality) {
  const int id = client_->AddMediaAndGetId(Film());
  // An unknown quality such as 7 is still sent, but without a type, and then ends in -5. The id is
  // checked earlier: 0 gives -3 and no request.
  const struct {
    int quality;
    const char* type;  // in the query
    int rc;
  } cases[] = {{0, "&type=high_quality", 0}, {1, "&type=low_quality", 0}, {2, "&type=m3u8", 0}, {7, "", -5}};
  for (const auto& c : cases) {
    Cloud().ClearRequests();
    std::string url = "kept";
    EXPECT_EQ(client_->GetCloudFileUrl(id, c.quality, url), c.rc) << c.quality;
    EXPECT_EQ(OnlyRequest("/api/media-library/get-cloud-file-url")["query"].AsString(),
              "token=" + token_ + "&id=" + std::to_string(id) + c.type);
    if (c.rc == 0) {
      EXPECT_NE(url.find("/media/" + std::to_string(id) + "/"), std::string::npos) << url;
    }
  }
  Cloud().ClearRequests();
  std::string url;
  EXPECT_EQ(client_->GetCloudFileUrl(0, 2, url), -3);
  EXPECT_EQ(RequestCount(), 0);

  std::string hq, lq, hls, track = "none";
  ASSERT_EQ(client_->GetCloudFileUrls(id, hq, lq, hls, track), 0);
  EXPECT_NE(hq.find("high.mp4"), std::string::npos);
  EXPECT_NE(hls.find("index.m3u8"), std::string::npos);
  // The answer for a film names no separate track, so the caller's value is left alone.
  EXPECT_EQ(track, "none");
  test::CapturedLog log;
  // Here "data" is text where the call needs an object with the addresses, which makes a
  // successful status end in -5.
  AnswerNext("/api/media-library/get-cloud-file-url", R"({"status": "success", "data": "x"})");
  EXPECT_EQ(client_->GetCloudFileUrls(id, hq, lq, hls, track), -5);
  EXPECT_TRUE(log.Contains("[CloudManager] no data!"));
}

TEST_F(CloudMediaTest, UpdateAndDeleteFile) {
  const int id = client_->AddMediaAndGetId(Film());
  JsonObject change;
  change.SetInt("id", id);
  change.SetString("title", "Heat (Director's Cut)");
  EXPECT_EQ(client_->UpdateMedia(change), id);
  EXPECT_EQ(OnlyRequest("/api/media-library/save")["body"].AsString(),
            "token=" + token_ + "&data=" + HttpClient::UrlEncode(change.ToJsonString()));
  // UpdateMedia() returns the id on success and a negative code on failure. An id of -4 in the
  // answer must therefore become -5, or the caller would take it for a refusal.
  AnswerNext("/api/media-library/save", R"({"status": "success", "data": -4})");
  EXPECT_EQ(client_->UpdateMedia(change), -5);
  ASSERT_EQ(client_->DeleteFile(id), 0);
  JsonObject out;
  // Deleting the file keeps the library entry: it can still be fetched and now carries the
  // file_deleted mark.
  ASSERT_EQ(client_->GetMediaJson(id, out), 0);
  bool file_deleted = false;
  EXPECT_TRUE(JsonObject(out["data"]).GetBool("file_deleted", file_deleted));
  EXPECT_TRUE(file_deleted);
}

TEST_F(CloudMediaTest, PlaybackAndSocialCallsActForTheActiveProfile) {
  const int id = client_->AddMediaAndGetId(Film());
  const std::string profile = std::to_string(client_->GetActiveProfile().id);
  const std::string library = std::to_string(id);
  ASSERT_EQ(client_->UpdatePlayhead(id, 300), 0);
  ASSERT_EQ(client_->MarkPlayed(id), 0);
  ASSERT_EQ(client_->SaveRating(id, 4.5), 0);
  // All three playback calls post to one path and differ in "type". The rating 4.5 is sent with
  // six decimals, as "4.500000".
  JsonArray requests = Cloud().Requests("/api/media-library/profile-data");
  ASSERT_EQ(requests.Size(), 3u);
  const std::string head = "token=" + token_ + "&library_id=" + library;
  EXPECT_EQ(JsonObject(requests[0])["body"].AsString(),
            head + "&playhead_position=300&profile_id=" + profile + "&type=playhead_update");
  EXPECT_EQ(JsonObject(requests[1])["body"].AsString(), head + "&profile_id=" + profile + "&type=played");
  EXPECT_EQ(JsonObject(requests[2])["body"].AsString(),
            head + "&profile_id=" + profile + "&rating=4.500000&type=rating");

  ASSERT_EQ(client_->SaveActivity(id, "ext-1", "facebook", ""), 0);
  // The empty last argument adds no parameter to the body.
  EXPECT_EQ(OnlyRequest("/api/social/save-activity")["body"].AsString(),
            "token=" + token_ + "&external_id=ext-1&external_source=facebook&library_id=" + library +
                "&profile_id=" + profile);
  JsonArray feed;
  ASSERT_EQ(client_->GetFeedList(feed, ""), 0);
  EXPECT_EQ(feed.Size(), 1u);
  ASSERT_EQ(client_->GetFeed("movie", 3, "2000-01-01T00:00:00Z"), 0);
  JsonArray feeds = Cloud().Requests("/api/social/get-feed");
  ASSERT_EQ(feeds.Size(), 2u);
  // The default feed sends only the token and the active profile. In the second request type,
  // parent and time are added, with the colons of the time encoded as %3A.
  EXPECT_EQ(JsonObject(feeds[0])["query"].AsString(), "token=" + token_ + "&profile_id=" + profile);
  EXPECT_EQ(JsonObject(feeds[1])["query"].AsString(),
            "token=" + token_ + "&parent_id=3&profile_id=" + profile + "&since=2000-01-01T00%3A00%3A00Z&type=movie");
  // Without type and parent the service sends a list, not the object asked for.
  AnswerNext("/api/social/get-feed", R"({"status": "success", "data": []})");
  EXPECT_EQ(client_->GetFeed("", 0, ""), -5);
}

TEST_F(CloudMediaTest, PatternDocumentsFromTheWebHost) {
  JsonObject out;
  // "music" is not accepted as a document name, so the call ends with -3 before any request.
  EXPECT_EQ(client_->GetPatterns("music", out), -3);
  EXPECT_EQ(RequestCount(), 0);
  JsonObject document;
  document.SetString("revision", "7");
  Cloud().AdminPost("patterns/movies", document);
  // The documents are fetched from the web address, not the API address, and without a token, as
  // the empty query below shows.
  client_->SetWebBaseUrl(Cloud().WebUrl());
  ASSERT_EQ(client_->GetPatterns("movies", out), 0);
  EXPECT_EQ(out.ToJsonString(), R"({ "revision": "7" })");
  EXPECT_EQ(OnlyRequest("/patterns/movies.patterns")["query"].AsString(), "");
  // No document was posted for "tv", yet the call succeeds and gives an empty object, replacing
  // the one from the previous call.
  ASSERT_EQ(client_->GetPatterns("tv", out), 0);
  EXPECT_EQ(out.ToJsonString(), "{ }");
}

TEST(MediaTypeNameTest, Names) {
  // The position in this list is the numeric type, so the order is part of the check. Numbers just
  // outside it, 7 and -1, give an empty name.
  const char* const names[] = {"movie", "tv", "album", "video", "track", "playlist", "ALL"};
  for (int type = 0; type < 7; ++type) EXPECT_EQ(GetMediaTypeName(type), names[type]);
  EXPECT_EQ(GetMediaTypeName(7), "");
  EXPECT_EQ(GetMediaTypeName(-1), "");
}

}  // namespace
}  // namespace LURNA
