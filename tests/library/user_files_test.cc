// The user's files as the library reads them: below a watch folder no link
// of another user is followed, for a row, a fingerprint, tags or an
// upload; and an upload sends the file the upload checker saw, never
// another, so another local user who swaps what a path leads to while the
// cloud asks for uploads gets none of our files sent to S3.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>

#include "support/audio_files.h"
#include "support/captured_log.h"
#include "support/other_user.h"
#include "transfer/test_content.h"
#include "upload_road_fixture.h"

namespace fs = std::filesystem;

namespace LURNA {
namespace {

// Their link to a folder of ours, inside a watch folder that everyone may
// write to, reaches nothing: no row, no description, no tags, no upload.
// The same folder through our own link is read.
class UserFilesTest : public test::LibraryFixture {};

TEST_F(UserFilesTest, NoLinkOfAnotherUserOnTheWayIsFollowed) {
  if (!test::CanActAsOtherUser()) GTEST_SKIP() << "needs root to act as another user";
  const std::string watch = dir_.Join("watch");
  const std::string shared = watch + "/shared";
  const std::string film = dir_.WriteFile("private/Heat (1995).mkv", test::RandomBytes(8192));
  test::WriteSilentMp3(dir_.Join("private/song.mp3"), 20);
  test::TrackTags tags;
  tags.title = "Song";
  tags.album = "Ours";
  ASSERT_TRUE(test::WriteTags(dir_.Join("private/song.mp3"), tags));
  fs::create_directories(shared);
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0711), 0);
  ASSERT_EQ(::chmod(dir_.Join("private").c_str(), 0700), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  ASSERT_TRUE(test::MakeLinkAsOtherUser(dir_.Join("private"), shared + "/theirs"));
  fs::create_symlink(dir_.Join("private"), shared + "/ours");
  LogIn();
  CreateDb();
  WatchFolder folder;
  folder.path = watch;
  ASSERT_TRUE(library_->AddWatchFolder(folder));

  struct Case {
    std::string link;
    bool read;
  };
  for (const Case& c : {Case{shared + "/theirs", false}, Case{shared + "/ours", true}}) {
    SCOPED_TRACE(c.link);
    const std::string path = c.link + "/Heat (1995).mkv";
    EXPECT_EQ(library_->OnFileAdded(path), c.read ? ImportOutcome::kRecorded : ImportOutcome::kRetry);
    EXPECT_EQ(library_->HasFile(path), c.read);
    EXPECT_EQ(library_->AddMediaFile(c.link + "/Heat (1995).mkv", true) == 0, c.read) << "known, or not read";
    MediaInfo info;
    EXPECT_EQ(library_->GetMediaInfo(c.link + "/song.mp3", info), c.read);
    EXPECT_EQ(info.id3tagAlbum, c.read ? "Ours" : "");
  }
  ASSERT_TRUE(WaitUntilDescribed());
  ASSERT_EQ(AddedMedia().size(), 1u);
  std::string directory;
  AddedMedia()[0].GetString("directory", directory);
  EXPECT_EQ(directory, shared + "/ours");
}

class UploadCheckedFileTest : public test::UploadRoadFixture {
 protected:
  // Bytes no other file holds: a label in front of the shared random bytes.
  static std::string Content(const std::string& label) { return label + test::RandomBytes(64 << 10); }
  bool Ended(int id) {
    const std::string status = TransferStatus(id);
    return status == "Encoding" || status == "Cancelled";
  }
  // Every object s3rver stores, whatever its key.
  std::vector<std::string> StoredObjects() {
    std::vector<std::string> objects;
    for (const auto& entry : fs::recursive_directory_iterator(s3_->directory() + "/" + kBucket)) {
      if (entry.path().string().ends_with("._S3rver_object")) objects.push_back(test::ReadFile(entry.path()));
    }
    return objects;
  }
};

// In a folder of the watch folder that everyone may write to, uid 65534
// swaps, over and over, its film for its link to a file only we may read,
// its folder for its link to a folder only we may enter, and a film
// recorded before for another file of its own, while the cloud asks for
// uploads of the three (and of a film of ours nobody touches): every
// object S3 stores is one of the films as recorded, byte for byte, never a
// byte of either secret, and never the file that was not checked.
TEST_F(UploadCheckedFileTest, AnotherUsersSwapsNeverSendAFileThatWasNotChecked) {
  if (!test::CanActAsOtherUser()) GTEST_SKIP() << "needs root to act as another user";
  const std::string watch = dir_.Join("watch");
  const std::string shared = watch + "/shared";
  const std::string secret = Content("secret file ");
  const std::string secret_in_folder = Content("secret in a folder ");
  const std::string theirs = Content("their film ");
  const std::string theirs_in_folder = Content("their film in a folder ");
  const std::string ours = Content("our film ");
  const std::string theirs_too = Content("their other film ");
  const std::string secret_file = dir_.WriteFile("private/secret.mp4", secret);
  dir_.WriteFile("private-folder/Film B (2002).mp4", secret_in_folder);
  const std::string film_a = dir_.WriteFile("watch/shared/Film A (2001).mp4", theirs);
  const std::string film_b = dir_.WriteFile("watch/shared/folder/Film B (2002).mp4", theirs_in_folder);
  const std::string film_c = dir_.WriteFile("watch/Film C (2003).mp4", ours);
  const std::string film_d = dir_.WriteFile("watch/shared/Film D (2004).mp4", theirs_too);
  const std::string unchecked = dir_.WriteFile("watch/shared/.swap-d", Content("not checked "));
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0711), 0);
  ASSERT_EQ(::chmod(dir_.Join("private").c_str(), 0700), 0);
  ASSERT_EQ(::chmod(dir_.Join("private-folder").c_str(), 0700), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  for (const std::string& path : {film_a, shared + "/folder", film_b, film_d, unchecked}) {
    ASSERT_EQ(::chown(path.c_str(), test::kOtherUserId, test::kOtherUserId), 0) << path;
  }
  ASSERT_TRUE(test::MakeLinkAsOtherUser(secret_file, shared + "/.swap-a"));
  ASSERT_TRUE(test::MakeLinkAsOtherUser(dir_.Join("private-folder"), shared + "/.swap-folder"));

  WatchFolder folder;
  folder.path = watch;
  ASSERT_TRUE(library_->AddWatchFolder(folder));
  // Recorded and described as it is before the swaps: the other file is
  // one it never was.
  library_->OnFileAdded(film_d);
  ASSERT_TRUE(library_->HasFile(film_d));
  ASSERT_TRUE(WaitUntilDescribed()) << "its row is as it was described";

  test::CapturedLog log;
  {
    const test::OtherUsersSwapper swapper(
        {{film_a, shared + "/.swap-a"}, {shared + "/folder", shared + "/.swap-folder"}, {film_d, unchecked}});
    ASSERT_TRUE(swapper.started());
    // Recorded while the swaps go on: a file is read for its row only when
    // it is the film itself.
    for (const std::string& film : {film_a, film_b, film_c}) {
      for (int tries = 0; tries < 1000 && !library_->HasFile(film); ++tries) library_->OnFileAdded(film);
      ASSERT_TRUE(library_->HasFile(film)) << film;
    }
    constexpr int kRounds = 10;
    for (int round = 0; round < kRounds; ++round) {
      const int ids[] = {AddTransfer(film_a), AddTransfer(film_b), AddTransfer(film_c), AddTransfer(film_d)};
      // Each check takes up what is waiting: refused at the check
      // (cancelled), sent (encoding), or refused when it starts (waiting
      // for the next check).
      for (int check = 0; check < 100; ++check) {
        if (std::all_of(std::begin(ids), std::end(ids), [&](int id) { return Ended(id); })) break;
        const size_t fetches = Cloud().Requests("/api/file-transfer/list").Size();
        NextCheck();
        ASSERT_TRUE(WaitUntil([&] { return Cloud().Requests("/api/file-transfer/list").Size() > fetches; }));
        ASSERT_TRUE(WaitUntil([&] {
          for (const int id : ids) {
            if (!Ended(id) && uploads_->GetTask(id) != nullptr) return false;
          }
          return true;
        })) << log.All();
      }
      for (const int id : ids) ASSERT_TRUE(Ended(id)) << "round " << round << ", transfer " << id;
      EXPECT_EQ(TransferStatus(ids[2]), "Encoding") << "our own film, untouched, is sent";
    }
  }

  const std::set<std::string> films = {theirs, theirs_in_folder, ours, theirs_too};
  const std::vector<std::string> stored = StoredObjects();
  EXPECT_GE(stored.size(), 10u);
  for (const std::string& object : stored) {
    EXPECT_TRUE(films.contains(object)) << "an object of " << object.size() << " bytes that is no film: "
                                        << object.substr(0, 24);
    EXPECT_EQ(object.find("secret"), std::string::npos);
    EXPECT_EQ(object.find("not checked"), std::string::npos);
  }
  // The swaps were met: at the check, or when an upload started.
  EXPECT_GT(log.Count("WARN: refusing to upload") + log.Count("its file is not the one that was checked"), 0u);
}

}  // namespace
}  // namespace LURNA
