/*
 * Writes silent tracks of known length, tags them and checks what AudioTagReader and GetMusicMeta
 * read back. The same three tests run for MP3, M4A and an upper-case extension; the later ones
 * cover unreadable files, the two metadata records, odd directory entries and the choice of
 * TagLib's file class. Two rules recur: a successful read replaces what the result held, and a
 * failed one leaves it alone. The reader is a single shared instance, so a resolver registered in
 * one test stays for those that follow in the same process.
 */
#include "library/audio_tags.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>

#include "media/media_info.h"
#include "media/meta_records.h"
#include "support/audio_files.h"
#include "support/captured_log.h"
#include "platform/inotify_watcher.h"
#include "support/special_files.h"
#include "support/temp_dir.h"
#include "support/thread_helpers.h"

namespace LURNA {
namespace {

using test::TrackTags;

// One file for the parameterised tests to run on. The extension decides both the data MakeTrack
// writes and how the file is read; channels differs because the silent MP3 is mono and the silent
// M4A is stereo.
struct TagCase {
  const char* name;
  const char* file;
  // Length 3 s, 128 kb/s.
  int channels;
};

// GoogleTest finds this by the argument's type and uses it when it prints a parameter; otherwise
// it would show the struct's raw bytes.
void PrintTo(const TagCase& c, std::ostream* os) { *os << c.file; }

class AudioTagsTest : public ::testing::TestWithParam<TagCase> {
 protected:
  std::string MakeTrack(const std::string& file) {
    const std::string path = dir_.Join(file);
    if (file.ends_with(".m4a")) {
      test::WriteSilentM4a(path, 3);
    } else {
      // 120 times 26.1 ms is about 3.13 s, which is read as 3 whole seconds. "TRACK.MP3" also
      // lands in this branch, since it does not end in ".m4a".
      test::WriteSilentMp3(path, 120);  // 120 frames of 26.1 ms
    }
    return path;
  }

  test::TempDir dir_;
};

TEST_P(AudioTagsTest, ReadsEveryFieldAsTagLibWroteIt) {
  const std::string path = MakeTrack(GetParam().file);
  // The accented letters are UTF-8 bytes. A hex escape swallows any hex digits that follow it;
  // here a space, "r" and "n" end it, but a letter from a to f would need the literal to be split.
  TrackTags written{"Caf\xc3\xa9 No. 5", "Bj\xc3\xb6rk", "Homog\xc3\xa9nic", "Hard Rock/Synthpop", "first take", 7,
                    1997};
  ASSERT_TRUE(test::WriteTags(path, written));

  AudioTags tags;
  ASSERT_TRUE(AudioTagReader::GetInstance().ReadTags(path, tags));
  EXPECT_EQ(tags.title, written.title);
  EXPECT_EQ(tags.artist, written.artist);
  EXPECT_EQ(tags.album, written.album);
  // The genre comes back as one unsplit text. Splitting and mapping happen in GetMusicMeta, as the
  // next test shows.
  EXPECT_EQ(tags.genre, written.genre);
  EXPECT_EQ(tags.comment, written.comment);
  EXPECT_EQ(tags.track, 7);
  EXPECT_EQ(tags.year, 1997);
  EXPECT_EQ(tags.length, 3);
  EXPECT_EQ(tags.bitrate, 128);
  EXPECT_EQ(tags.channels, GetParam().channels);
}

TEST_P(AudioTagsTest, MusicMetaFillsTheTrackFieldsWithNormalisedGenres) {
  const std::string path = MakeTrack(GetParam().file);
  ASSERT_TRUE(test::WriteTags(path, {"Joga", "Bj\xc3\xb6rk", "Homogenic", "Hard Rock/Synthpop|Polka", "", 3, 1997}));

  MediaInfo info;
  // Set beforehand to show that the tag fields are filled in without resetting the rest of the
  // record. A caller can fill the file fields first.
  info.filename = "kept";
  ASSERT_TRUE(GetMusicMeta(path, info));
  EXPECT_EQ(info.id3tagTitle, "Joga");
  EXPECT_EQ(info.id3tagArtist, "Bj\xc3\xb6rk");
  EXPECT_EQ(info.id3tagAlbum, "Homogenic");
  EXPECT_EQ(info.id3tagTrackNo, 3);
  EXPECT_EQ(info.id3tagYear, 1997);
  // The text is cut at both "/" and "|". Hard Rock becomes Rock, Synthpop becomes Pop and Polka
  // falls to Other, in the order of the tag.
  EXPECT_EQ(info.genres, (std::vector<std::string>{"Rock", "Pop", "Other"}));
  EXPECT_EQ(info.filename, "kept");
}

// A playable file without tags is a success with empty values, unlike a file that TagLib cannot
// read.
TEST_P(AudioTagsTest, FileWithoutTagsGivesEmptyTagsAndZeroNumbers) {
  const std::string path = MakeTrack(GetParam().file);

  AudioTags tags;
  // An old value that must not survive: a reused AudioTags would otherwise pass one track's album
  // on to the next.
  tags.album = "left over";
  ASSERT_TRUE(AudioTagReader::GetInstance().ReadTags(path, tags));
  EXPECT_EQ(tags.album, "");
  EXPECT_EQ(tags.title, "");
  EXPECT_EQ(tags.track, 0);
  EXPECT_EQ(tags.year, 0);
  // The length comes from the audio data and not from a tag, so it is known here too.
  EXPECT_EQ(tags.length, 3);

  MediaInfo info;
  ASSERT_TRUE(GetMusicMeta(path, info));
  EXPECT_EQ(info.id3tagAlbum, "");
  EXPECT_EQ(info.id3tagTrackNo, 0);
  EXPECT_EQ(info.id3tagYear, 0);
  // No genre text gives no genres; Other is kept for a text that matches nothing.
  EXPECT_TRUE(info.genres.empty());
  // Track and year 0 stay out of the cloud's media object.
  EXPECT_FALSE(info.ToJson().HasKey("id3tagTrackNo"));
  EXPECT_FALSE(info.ToJson().HasKey("id3tagYear"));
}

// The case's name is used for the test name because GoogleTest does not accept the dot of a file
// name there.
INSTANTIATE_TEST_SUITE_P(Formats, AudioTagsTest,
                         ::testing::Values(TagCase{"Mp3", "track.mp3", 1}, TagCase{"M4a", "track.m4a", 2},
                                           TagCase{"UpperCaseMp3", "TRACK.MP3", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AudioTagReaderTest, FilesTagLibCannotReadGiveFalseAndLeaveTheTagsAlone) {
  test::TempDir dir;
  struct Case {
    const char* name;
    std::string path;
  };
  // The causes differ: no file, an extension that means nothing to TagLib, a known extension over
  // the wrong contents, and the temporary directory itself.
  const std::vector<Case> cases = {
      {"missing file", dir.Join("missing.mp3")},
      {"text under a name TagLib does not know", dir.WriteFile("notes.txt", "not audio at all")},
      {"text posing as mp4", dir.WriteFile("fake.m4a", "not an mp4 box structure")},
      {"a directory", dir.Join("")},
  };
  for (const Case& c : cases) {
    AudioTags tags;
    tags.album = "untouched";
    EXPECT_FALSE(AudioTagReader::GetInstance().ReadTags(c.path, tags)) << c.name;
    EXPECT_EQ(tags.album, "untouched") << c.name;
  }

  test::CapturedLog log;
  MediaInfo info;
  // GetMusicMeta passes the failure on and adds a log line with the path.
  EXPECT_FALSE(GetMusicMeta(dir.Join("missing.mp3"), info));
  EXPECT_TRUE(log.Contains("ERROR: cannot get music meta from file! file: " + dir.Join("missing.mp3"))) << log.All();
}

TEST(AudioTagReaderTest, MetaRecordsFromTags) {
  test::TempDir dir;
  const std::string tagged = dir.Join("tagged.mp3");
  const std::string bare = dir.Join("bare.mp3");
  test::WriteSilentMp3(tagged, 120);
  test::WriteSilentMp3(bare, 120);
  ASSERT_TRUE(test::WriteTags(tagged, {"Joga", "Bjork", "Homogenic", "Hard Rock/Synthpop", "live", 3, 1997}));
  const AudioTagReader& reader = AudioTagReader::GetInstance();

  MetaInfo meta;
  ASSERT_TRUE(reader.ReadMetaInfo(tagged, meta));
  // In MetaInfo the album becomes the parent title and the track number becomes meta_no.
  EXPECT_EQ(meta.parent_title, "Homogenic");
  EXPECT_EQ(meta.title, "Joga");
  EXPECT_EQ(meta.meta_no, 3);
  EXPECT_EQ(meta.duration, 3);
  // The map is compared whole, so an added, missing or renamed key fails, and "gener" has to stay
  // spelled this way. Numbers are stored as text; the title and track number are not repeated
  // here.
  EXPECT_EQ(meta.extras, (std::map<std::string, std::string>{{"album", "Homogenic"},
                                                              {"artist", "Bjork"},
                                                              {"bitrate", "128"},
                                                              {"channels", "1"},
                                                              {"comment", "live"},
                                                              {"gener", "Hard Rock/Synthpop"},
                                                              {"length", "3"},
                                                              {"year", "1997"}}));

  ItemMeta item;
  ASSERT_TRUE(reader.ReadItemMeta(tagged, item));
  EXPECT_EQ(item.artist, "Bjork");
  EXPECT_EQ(item.title, "Joga");
  EXPECT_EQ(item.album, "Homogenic");
  EXPECT_EQ(item.track_no, 3);
  EXPECT_EQ(item.genres, (std::vector<std::string>{"Hard Rock", "Synthpop"}));  // not normalised
  EXPECT_EQ(item.long_desc, "live");
  EXPECT_EQ(item.year, 1997);
  EXPECT_EQ(item.duration, 3);
  EXPECT_EQ(item.bitrate, 128);

  ItemMeta untitled;
  ASSERT_TRUE(reader.ReadItemMeta(bare, untitled));
  // Without a title tag the file name stands in, extension included.
  EXPECT_EQ(untitled.title, "bare.mp3");

  // Both records must keep their old contents when the file cannot be read, so a caller's earlier
  // values survive a failure.
  MetaInfo untouched;
  untouched.title = "kept";
  ItemMeta untouched_item;
  untouched_item.title = "kept";
  EXPECT_FALSE(reader.ReadMetaInfo(dir.Join("missing.mp3"), untouched));
  EXPECT_FALSE(reader.ReadItemMeta(dir.Join("missing.mp3"), untouched_item));
  EXPECT_EQ(untouched.title, "kept");
  EXPECT_EQ(untouched_item.title, "kept");
}

// Tags are read through a read-only descriptor of a regular file: what else
// has an audio name is refused at once, and the track is never opened for
// writing (a write-open file reports its close as written).
TEST(AudioTagReaderTest, ReadsOnlyRegularFilesAndNeverOpensThemForWriting) {
  test::TempDir dir;
  const std::string track = dir.Join("track.mp3");
  test::WriteSilentMp3(track, 40);
  ASSERT_TRUE(test::WriteTags(track, {"T", "", "Album", "", "", 1, 0}));
  // A link counts as what it points to, so this one is read like the track itself.
  std::filesystem::create_symlink(track, dir.Join("link.mp3"));
  ASSERT_TRUE(test::MakeFifo(dir.Join("pipe.mp3")));
  // Creating a device can be refused. The result is kept so that the other entries are still
  // tested, and the test is marked as skipped at the very end.
  const bool have_device = test::MakeEndlessCharDevice(dir.Join("random.mp3"));

  std::mutex mutex;
  std::vector<std::string> written;
  // Created after the files above were written, so their own writes are not reported. Names are
  // collected under the mutex because events arrive while the test body goes on.
  platform::InotifyWatcher watcher([&](int, int action, const std::string&, const std::string& name) {
    std::lock_guard lock(mutex);
    if (action == platform::InotifyWatcher::kModified) written.push_back(name);
  });
  // Start yields a true value on failure, hence the ASSERT_FALSE; AddRoot yields a number above 0
  // on success.
  ASSERT_FALSE(watcher.Start());
  ASSERT_GT(watcher.AddRoot(dir.path(), false), 0);

  struct Case {
    const char* name;
    bool read;
  };
  const Case cases[] = {{"track.mp3", true}, {"link.mp3", true}, {"pipe.mp3", false}, {"random.mp3", false}};
  // Opening a pipe without a writer may block and the device never runs out of data. The time
  // limit turns such a hang into a failure.
  test::FinishWithin(std::chrono::seconds(20), "reading tags of every kind of entry", [&] {
    for (const Case& c : cases) {
      // Without the device the path does not exist, and the expected false would come back for the
      // wrong reason.
      if (std::string(c.name) == "random.mp3" && !have_device) continue;
      AudioTags tags;
      EXPECT_EQ(AudioTagReader::GetInstance().ReadTags(dir.Join(c.name), tags), c.read) << c.name;
      if (c.read) {
        EXPECT_EQ(tags.album, "Album") << c.name;
      }
    }
  });
  // A file written now is reported after everything before it.
  std::ofstream(dir.Join("marker")) << "x";
  ASSERT_TRUE(test::WaitUntil([&] {
    std::lock_guard lock(mutex);
    return std::find(written.begin(), written.end(), "marker") != written.end();
  }));
  // Stopped before the comparison, which reads the list without taking the mutex.
  watcher.Stop();
  // The marker must be the sole entry: "track.mp3" here would mean that reading its tags had
  // opened it for writing.
  EXPECT_EQ(written, std::vector<std::string>{"marker"}) << "the track was opened for writing";
  if (!have_device) GTEST_SKIP() << test::kNoDeviceReason;
}

TEST(AudioFileTypeResolverTest, ChoosesTheFileClassByExtension) {
  test::TempDir dir;
  test::WriteSilentMp3(dir.Join("a.MP3"), 4);
  test::WriteSilentM4a(dir.Join("b.m4a"), 1);
  test::WriteSilentM4a(dir.Join("c.M4P"), 1);
  test::WriteSilentMp3(dir.Join("d.mp2"), 4);

  AudioFileTypeResolver resolver;
  // createFile hands over a raw pointer that the caller owns, so it goes straight into a
  // unique_ptr. The false leaves the audio properties unread; only the class matters here.
  auto make = [&](const std::string& name) {
    return std::unique_ptr<TagLib::File>(
        resolver.createFile(dir.Join(name).c_str(), false, TagLib::AudioProperties::Average));
  };
  auto mp3 = make("a.MP3");
  // The cast of a null pointer is null, so this also checks that a file object was made.
  EXPECT_NE(dynamic_cast<TagLib::MPEG::File*>(mp3.get()), nullptr);
  auto m4a = make("b.m4a");
  EXPECT_NE(dynamic_cast<TagLib::MP4::File*>(m4a.get()), nullptr);
  auto m4p = make("c.M4P");
  EXPECT_NE(dynamic_cast<TagLib::MP4::File*>(m4p.get()), nullptr);
  // The data is the same kind as in "a.MP3", yet the answer is null: the extension alone decides.
  // With null the resolver declines, and TagLib goes on to its own ways of choosing a class.
  EXPECT_EQ(make("d.mp2"), nullptr);
  EXPECT_EQ(make("no_extension"), nullptr);
}

TEST(AudioFileTypeResolverTest, RegisteredOnceAndTagsStillRead) {
  test::TempDir dir;
  const std::string path = dir.Join("t.mp3");
  test::WriteSilentMp3(path, 40);
  ASSERT_TRUE(test::WriteTags(path, {"T", "", "Album", "", "", 1, 0}));

  AudioTagReader& reader = AudioTagReader::GetInstance();
  // Called twice in a row: the repeat must leave the resolver registered and reading intact.
  // Nothing here takes it out again, so it remains for the rest of the process.
  reader.RegisterResolver();
  reader.RegisterResolver();
  EXPECT_TRUE(reader.IsResolverRegistered());
  AudioTags tags;
  ASSERT_TRUE(reader.ReadTags(path, tags));
  EXPECT_EQ(tags.album, "Album");
}

}  // namespace
}  // namespace LURNA
