/*
 * Checks subtitles from the JSON record to readable text: a local or downloaded file gets its
 * charset detected, and text in another charset than UTF-8 is converted into a cache folder. The
 * file tests work on real files, with APPDATA pointed at a temporary folder so that the cache
 * belongs to one test. EnsureUtf8 sets encoding and then, on success, encoded_path;
 * DownloadSubtitle reaches the same state after its fetch. The name tests count bytes against a
 * limit of 255, and the last fixture logs in and adds one media before its queries run.
 */
#include "cloud/subtitle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <list>
#include <set>

#include "cloud/charset_tools.h"
#include "cloud/subtitle_names.h"
#include "cloud_fixture.h"
#include "media/media_info.h"
#include "platform/child_process.h"
#include "support/captured_log.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace LURNA {
namespace {

using namespace std::chrono_literals;

// One text in two charsets, so that converting the second must give exactly the first: the e with
// acute accent is the two bytes c3 a9 in UTF-8 and the single byte e9 in Latin-1. A hex escape
// takes in every hex digit that follows, so the character after an escape must not be one.
constexpr const char* kUtf8Text = "1\n00:00:01,000 --> 00:00:02,000\nCaf\xc3\xa9 cr\xc3\xa8me\n";
constexpr const char* kLatin1Text = "1\n00:00:01,000 --> 00:00:02,000\nCaf\xe9 cr\xe8me\n";
// C1 control bytes: `file` calls this "unknown-8bit".
constexpr const char* kUnknown8BitText = "\x81\x8d\x90 text\n";

// The result holds each byte value once, starting with NUL, so it has to travel as a std::string;
// a C string would end before its first byte.
std::string BinaryText() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  return bytes;
}

// ---- the record ----

TEST(SubtitleRecordTest, FromJsonNeedsIdAndMediaId) {
  const struct {
    const char* name;
    const char* json;
    bool expected;
    // Failed cases have a text here too, because FromJson stops at the first missing id and leaves
    // what it had read: {"id": 5, "language": "en"} keeps id 5 but no language, while {"media_id":
    // 5} leaves both ids at 0.
    const char* after;  // ToJson of the record afterwards
  } cases[] = {
      {"ints", R"({"id": 1, "media_id": 2, "language": "en", "url": "http://h/a.srt", "preferred": true})", true,
       R"({ "id": 1, "media_id": 2, "object_id": 0, "path": "", "language": "en", "preferred": true, )"
       R"("url": "http:\/\/h\/a.srt", "encoded_path": "" })"},
      {"strings of digits", R"({"id": "11", "media_id": "12", "object_id": 3, "osdb_id": "o"})", true,
       R"({ "id": 11, "media_id": 12, "object_id": 3, "path": "", "language": "", "preferred": false, )"
       R"("osdb_id": "o", "encoded_path": "" })"},
      {"no media_id keeps the id", R"({"id": 5, "language": "en"})", false,
       R"({ "id": 5, "media_id": 0, "object_id": 0, "path": "", "language": "", "preferred": false, "encoded_path": "" })"},
      {"no id", R"({"media_id": 5})", false,
       R"({ "id": 0, "media_id": 0, "object_id": 0, "path": "", "language": "", "preferred": false, "encoded_path": "" })"},
  };
  for (const auto& c : cases) {
    Subtitle subtitle;
    EXPECT_EQ(subtitle.FromJson(Json(c.json).AsObject()), c.expected) << c.name;
    EXPECT_EQ(subtitle.ToJson().ToJsonString(), c.after) << c.name;
  }
}

// A text such as encoding or date_created is left out while empty, whereas path, language and
// encoded_path are written even then.
TEST(SubtitleRecordTest, ToJsonWritesOptionalTextsOnlyWhenSet) {
  Subtitle subtitle;
  subtitle.date_created = "d";
  subtitle.update_time = "u";
  subtitle.encoding = "utf-8";
  subtitle.encoded_path = "/e";
  EXPECT_EQ(subtitle.ToJson().ToJsonString(),
            R"({ "id": 0, "media_id": 0, "object_id": 0, "path": "", "language": "", "preferred": false, )"
            R"("date_created": "d", "update_time": "u", "encoding": "utf-8", "encoded_path": "\/e" })");
}

// ---- files and charset tools ----

class SubtitleFilesTest : public ::testing::Test {
 protected:
  [[nodiscard]] std::string EncodedFolder() const { return appdata_.path() + "/LURNA/LURNA/cache/encoded"; }

  // Sources live apart from the cache, so a test can list the cache folder and find nothing but
  // conversions.
  test::TempDir dir_;
  test::TempDir appdata_;
  // Must stay below appdata_: members are initialized in declaration order, and this initializer
  // reads the path of that folder.
  test::ScopedEnv appdata_env_{"APPDATA", appdata_.path()};
};

// Covers the possible ends of EnsureUtf8: UTF-8 is used in place, Latin-1 is converted, and the
// two others fail. The detected encoding stays in the record even on failure, which tells a caller
// why there is no encoded_path.
TEST_F(SubtitleFilesTest, EnsureUtf8WithTheRealTools) {
  const struct {
    const char* name;
    std::string content;
    bool expected;
    const char* encoding;
    const char* log;  // a line that must be logged; "" for none
  } cases[] = {
      {"utf8.srt", kUtf8Text, true, "utf-8", ""},
      {"latin1.srt", kLatin1Text, true, "iso-8859-1", ""},
      {"binary.srt", BinaryText(), false, "binary", "Unable to convert file: '"},
      {"unknown.srt", kUnknown8BitText, false, "unknown-8bit", "Conversion from [unknown-8bit] unsupported: '"},
  };
  for (const auto& c : cases) {
    test::CapturedLog log;
    Subtitle subtitle;
    subtitle.path = dir_.WriteFile(c.name, c.content);
    EXPECT_EQ(subtitle.EnsureUtf8(), c.expected) << c.name;
    EXPECT_EQ(subtitle.encoding, c.encoding) << c.name;
    if (*c.log != '\0') {
      EXPECT_TRUE(log.Contains(c.log)) << c.name << "\n" << log.All();
    }
    // A failure leaves encoded_path empty, and a file that is UTF-8 already points at itself
    // without a copy in the cache. Just the remaining case has a converted file to inspect.
    if (!c.expected) {
      EXPECT_EQ(subtitle.encoded_path, "") << c.name;
    } else if (subtitle.encoding == "utf-8") {
      EXPECT_EQ(subtitle.encoded_path, subtitle.path) << c.name;
    } else {
      const std::string name = fs::path(subtitle.encoded_path).filename().string();
      EXPECT_EQ(fs::path(subtitle.encoded_path).parent_path().string(), EncodedFolder()) << c.name;
      EXPECT_TRUE(name.starts_with("encoded_utf-8_")) << name;
      EXPECT_TRUE(name.ends_with(std::string("_") + c.name)) << name;
      // The name is a 14-byte prefix, eight characters that vary, an underscore and the source
      // name. For latin1.srt that makes 14 + 8 + 1 + 10 = 33 bytes.
      EXPECT_EQ(name.size(), std::string("encoded_utf-8_12345678_").size() + std::string(c.name).size()) << name;
      EXPECT_EQ(test::ReadFile(subtitle.encoded_path), kUtf8Text) << c.name;
    }
  }
  // Nothing half-written stays in the cache.
  for (const auto& entry : fs::directory_iterator(EncodedFolder())) {
    // Of the four sources only latin1.srt was converted, so an entry with another ending would be
    // a leftover of a failed or unfinished run.
    EXPECT_TRUE(entry.path().filename().string().ends_with("_latin1.srt")) << entry.path();
  }
}

TEST_F(SubtitleFilesTest, MissingFileHasNoEncoding) {
  test::CapturedLog log;
  Subtitle subtitle;
  subtitle.path = dir_.Join("missing.srt");
  EXPECT_FALSE(subtitle.EnsureUtf8());
  // The quote stands directly before the name, so the message has to give the bare file name
  // without its folder.
  EXPECT_TRUE(log.Contains("Unable to find encoding for: 'missing.srt'")) << log.All();
  std::string out = "untouched";
  EXPECT_FALSE(ConvertFileEncoding("iso-8859-1", "utf-8", dir_.Join("missing.srt"), out));
  // A source that does not exist is refused before the output path is set. The failures in the
  // next test differ: there the path is filled in although no file remains.
  EXPECT_EQ(out, "untouched");
  std::string encoding;
  EXPECT_FALSE(DetectFileEncoding(dir_.Join("missing.srt"), encoding));
}

// Each row fails for its own reason: no output from an empty source, a charset name that is
// unknown, and bytes that are not valid UTF-8. In the last, e9 opens a three-byte sequence but a
// space follows it.
TEST_F(SubtitleFilesTest, ConversionThatFailsOrProducesNothingIsAFailure) {
  const struct {
    const char* name;
    const char* from;
    std::string content;
  } cases[] = {
      {"empty.srt", "utf-8", ""},
      {"unknown-set.srt", "no-such-charset", kLatin1Text},
      {"invalid-bytes.srt", "utf-8", kLatin1Text},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_FALSE(ConvertFileEncoding(c.from, "utf-8", dir_.WriteFile(c.name, c.content), out)) << c.name;
    // The target path is set even though the conversion failed, so callers must go by the return
    // value and not by whether out is empty.
    EXPECT_FALSE(out.empty()) << c.name;
    EXPECT_FALSE(fs::exists(out)) << c.name;
  }
  // fs::is_empty throws for a missing folder, so this line also relies on the failed conversions
  // having created it.
  EXPECT_TRUE(fs::is_empty(EncodedFolder())) << "no partial file stays behind";
}

// Both sources are called film.srt, so only the eight varying characters can separate their
// conversions. The files are read after both conversions have run; otherwise a second one
// overwriting the first would go unnoticed.
TEST_F(SubtitleFilesTest, SameNameInTwoFoldersNeverShareAConversion) {
  Subtitle first;
  first.path = dir_.WriteFile("a/film.srt", kLatin1Text);
  Subtitle second;
  second.path = dir_.WriteFile("b/film.srt", "Na\xefve\n");
  ASSERT_TRUE(first.EnsureUtf8());
  ASSERT_TRUE(second.EnsureUtf8());
  EXPECT_NE(first.encoded_path, second.encoded_path);
  EXPECT_EQ(test::ReadFile(first.encoded_path), kUtf8Text);
  EXPECT_EQ(test::ReadFile(second.encoded_path), "Na\xc3\xafve\n");
}

TEST_F(SubtitleFilesTest, FileNamesAreNeverRunByAShell) {
  // Inside a double-quoted shell word the first quote of this name ends the quoting, both
  // substitutions then run, and the last quote opens the word again for ".srt".
  const std::string name = "inj\"$(touch lusync_mark1)`touch lusync_mark2`\".srt";
  const std::string path = dir_.WriteFile(name, kLatin1Text);
  // Proof that the name is a real attack: a shell given the old command
  // line ("file" "<path>") runs both commands.
  test::TempDir probe;
  platform::ProcessOptions shell;
  shell.argv = {"/bin/sh", "-c", "file -b \"" + path + "\""};
  // The touch commands use relative names, so the working directory decides where the marks
  // appear. A folder of its own keeps them out of the places checked at the end.
  shell.working_directory = probe.path();
  std::string error;
  auto child = platform::ChildProcess::Start(shell, &error);
  ASSERT_NE(child, nullptr) << error;
  // The marks can be looked for only once the shell has ended.
  ASSERT_TRUE(child->Wait(10s));
  ASSERT_TRUE(fs::exists(probe.Join("lusync_mark1")));
  ASSERT_TRUE(fs::exists(probe.Join("lusync_mark2")));

  Subtitle subtitle;
  subtitle.path = path;
  ASSERT_TRUE(subtitle.EnsureUtf8());
  EXPECT_EQ(subtitle.encoding, "iso-8859-1");
  // The source name is kept character for character in the converted name, with no escaping or
  // replacing.
  EXPECT_TRUE(subtitle.encoded_path.ends_with("_" + name)) << subtitle.encoded_path;
  EXPECT_EQ(test::ReadFile(subtitle.encoded_path), kUtf8Text);
  // A mark would land in the working directory of whatever ran the command, so the test's own
  // directory, the source folder and the cache are all searched.
  for (const std::string& folder : {fs::current_path().string(), dir_.path(), EncodedFolder()}) {
    EXPECT_FALSE(fs::exists(folder + "/lusync_mark1")) << folder;
    EXPECT_FALSE(fs::exists(folder + "/lusync_mark2")) << folder;
  }
}

// A match needs the video's stem in the same case, then a dot, while the extension may be in
// either case: Movie.en.SRT counts and movie.srt does not. The file system must tell case apart
// for both spellings to exist.
TEST_F(SubtitleFilesTest, FindSubtitleFilesTakesTheVideosSrtFiles) {
  dir_.WriteFile("Movie.avi", "video");
  dir_.WriteFile("Movie.srt", kUtf8Text);
  dir_.WriteFile("Movie.en.SRT", kLatin1Text);
  dir_.WriteFile("Movie.txt", kUtf8Text);
  dir_.WriteFile("Other.srt", kUtf8Text);
  dir_.WriteFile("movie.srt", kUtf8Text);           // another case of the stem
  fs::create_directory(dir_.Join("Movie.dir.srt"));  // not a regular file
  std::list<Subtitle> found;
  ASSERT_TRUE(FindSubtitleFiles(dir_.Join("Movie.avi"), found));
  // Directory order is not defined, so the results are sorted first; "Movie.en.SRT" comes before
  // "Movie.srt" because 'e' is less than 's'.
  found.sort([](const Subtitle& a, const Subtitle& b) { return a.path < b.path; });
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found.front().path, dir_.Join("Movie.en.SRT"));
  // Only the file named exactly like the video is preferred; one with a language part in between
  // is not.
  EXPECT_FALSE(found.front().preferred);
  // The search also runs detection and conversion, so the entries come back with encoding and
  // encoded_path filled in.
  EXPECT_EQ(found.front().encoding, "iso-8859-1");
  EXPECT_EQ(found.back().path, dir_.Join("Movie.srt"));
  EXPECT_TRUE(found.back().preferred);
  EXPECT_EQ(found.back().encoded_path, dir_.Join("Movie.srt"));

  // One blank entry is there from the start. It must survive both failed searches, and it makes
  // the last search succeed although no subtitle matches Lonely.mkv, since the result depends on
  // the whole list being non-empty.
  std::list<Subtitle> untouched(1);
  EXPECT_FALSE(FindSubtitleFiles(dir_.Join("Movie.txt"), untouched)) << "not a video";
  EXPECT_FALSE(FindSubtitleFiles(dir_.Join("nowhere/Movie.avi"), untouched)) << "no folder";
  EXPECT_EQ(untouched.size(), 1u);
  EXPECT_TRUE(FindSubtitleFiles(dir_.Join("Lonely.mkv"), untouched)) << "earlier entries count";
}

TEST_F(SubtitleFilesTest, EncoderFolderIsPreferredWhenItHoldsTheTool) {
  const std::string tool = dir_.WriteFile("encoder/iconv", "#!/bin/sh\n");
  dir_.WriteFile("encoder/file", "not executable");
  // Execute permission decides the choice: iconv gets it and resolves to its full path, while the
  // file beside it lacks it and falls back to the bare tool name, just as when the folder is
  // missing.
  fs::permissions(tool, fs::perms::owner_all);
  EXPECT_EQ(ResolveEncoderTool(dir_.Join("encoder"), "iconv"), tool);
  EXPECT_EQ(ResolveEncoderTool(dir_.Join("encoder"), "file"), "file");
  EXPECT_EQ(ResolveEncoderTool(dir_.Join("missing"), "iconv"), "iconv");
}

TEST_F(SubtitleFilesTest, DownloadSubtitleFetchesAndConverts) {
  test::HttpTestServer server;
  server.SetRoute("/subs/film.srt", [](const test::ReceivedRequest&) {
    return test::CannedAnswer{200, "application/x-subrip", kLatin1Text, {}};
  });
  const std::string folder = dir_.Join("videos");
  fs::create_directory(folder);

  Subtitle subtitle;
  subtitle.url = server.Url("/subs/film.srt");
  ASSERT_TRUE(DownloadSubtitle(subtitle, folder));
  EXPECT_EQ(fs::path(subtitle.path).parent_path().string(), folder);
  const std::string name = fs::path(subtitle.path).filename().string();
  EXPECT_TRUE(name.starts_with("_tmp_")) << name;
  EXPECT_TRUE(name.ends_with("_film.srt")) << name;
  // That is 5 + 8 + 9 = 22 bytes: the prefix, eight varying characters and "_film.srt".
  EXPECT_EQ(name.size(), std::string("_tmp_12345678_film.srt").size()) << name;
  // The download keeps the bytes as served; the UTF-8 text is a second file, reached through
  // encoded_path.
  EXPECT_EQ(test::ReadFile(subtitle.path), kLatin1Text);
  EXPECT_EQ(subtitle.encoding, "iso-8859-1");
  EXPECT_EQ(test::ReadFile(subtitle.encoded_path), kUtf8Text);

  test::CapturedLog log;
  Subtitle missing;
  missing.url = server.Url("/status/404");
  EXPECT_FALSE(DownloadSubtitle(missing, folder));
  EXPECT_TRUE(log.Contains("ERROR: cannot download subtitle from url: " + missing.url)) << log.All();
  // Taken after the 404, which did reach the server, so the two refusals below must leave this
  // number unchanged.
  const size_t requests = server.Requests().size();

  Subtitle no_url;
  EXPECT_FALSE(DownloadSubtitle(no_url, folder));
  Subtitle into_file;
  into_file.url = server.Url("/subs/film.srt");
  // The address is good here, so the refusal can come only from the target being a regular file
  // instead of a folder.
  EXPECT_FALSE(DownloadSubtitle(into_file, dir_.WriteFile("plain", "x")));
  EXPECT_EQ(server.Requests().size(), requests) << "refused without a request";
}

// A failed download logs its address, which makes the 404 route a way to see the masking. Only the
// value is replaced, up to the next '&': "?login_token=SECRET3&profile=2" becomes
// "?login_token=***&profile=2".
TEST_F(SubtitleFilesTest, CredentialsInTheAddressNeverReachTheLog) {
  test::HttpTestServer server;
  const std::string folder = dir_.Join("videos");
  fs::create_directory(folder);
  const struct {
    const char* query;
    const char* shown;
  } cases[] = {
      {"?token=SECRET1", "?token=***"},
      {"?id=4&login_token=SECRET2", "?id=4&login_token=***"},
      {"?login_token=SECRET3&profile=2", "?login_token=***&profile=2"},
  };
  for (const auto& c : cases) {
    test::CapturedLog log;
    Subtitle subtitle;
    subtitle.url = server.Url(std::string("/status/404") + c.query);
    EXPECT_FALSE(DownloadSubtitle(subtitle, folder)) << c.query;
    EXPECT_TRUE(log.Contains("ERROR: cannot download subtitle from url: " + server.Url("/status/404") + c.shown))
        << log.All();
    // The three values share this word, so one search covers the whole log, including lines other
    // than the error.
    EXPECT_FALSE(log.Contains("SECRET")) << log.All();
  }
}

TEST_F(SubtitleFilesTest, TwoAddressesOfOneFileNameNeverShareAFile) {
  test::HttpTestServer server;
  for (const char* path : {"/a/film.srt", "/b/film.srt"}) {
    // The pointer is captured by value and refers to a string literal, so the handler can still
    // use it after the loop variable is gone.
    server.SetRoute(path, [path](const test::ReceivedRequest&) {
      return test::CannedAnswer{200, "application/x-subrip", std::string("from ") + path + "\n", {}};
    });
  }
  const std::string folder = dir_.Join("videos");
  fs::create_directory(folder);
  Subtitle first;
  first.url = server.Url("/a/film.srt");
  Subtitle second;
  second.url = server.Url("/b/film.srt");
  ASSERT_TRUE(DownloadSubtitle(first, folder));
  ASSERT_TRUE(DownloadSubtitle(second, folder));
  EXPECT_NE(first.path, second.path);
  EXPECT_EQ(test::ReadFile(first.path), "from /a/film.srt\n");
  EXPECT_EQ(test::ReadFile(second.path), "from /b/film.srt\n");
  // The second address must really be fetched, not answered from the file that the first one left
  // under the same name.
  EXPECT_EQ(server.RequestsTo("/b/film.srt").size(), 1u);
}

TEST(SubtitleNamesTest, FitFileNameCutsTheStemAndKeepsThePrefixAndExtension) {
  const std::string e_acute = "\xc3\xa9";
  std::string accented = "a";
  for (int i = 0; i < 125; ++i) accented += e_acute;
  std::string accented_kept = "a";
  // With a 23-byte prefix and ".srt", 228 bytes remain for the stem. One 'a' and 113 two-byte
  // characters take 227; a 114th would need 229, so the cut stops one byte short of the limit.
  for (int i = 0; i < 113; ++i) accented_kept += e_acute;
  const struct {
    const char* name;
    std::string prefix;
    std::string file;
    // Bytes left free for something the caller will put in front later. With 8 reserved, 14 + 229
    // + 4 = 247 bytes are the most the result may have.
    size_t reserve;
    std::string expected;
  } cases[] = {
      {"fits", "p_", "film.srt", 0, "p_film.srt"},
      {"fits exactly", std::string(23, 'p'), std::string(228, 'a') + ".srt", 0,
       std::string(23, 'p') + std::string(228, 'a') + ".srt"},
      {"one byte over", std::string(23, 'p'), std::string(229, 'a') + ".srt", 0,
       std::string(23, 'p') + std::string(228, 'a') + ".srt"},
      {"room kept for a prefix of the caller", std::string(14, 'p'), std::string(240, 'a') + ".srt", 8,
       std::string(14, 'p') + std::string(229, 'a') + ".srt"},
      {"no extension", std::string(23, 'p'), std::string(250, 'a'), 0, std::string(23, 'p') + std::string(232, 'a')},
      {"a long tail is no extension", std::string(23, 'p'), std::string(200, 'a') + "." + std::string(50, 'b'), 0,
       std::string(23, 'p') + std::string(200, 'a') + "." + std::string(31, 'b')},
      {"never inside a UTF-8 character", std::string(23, 'p'), accented + ".srt", 0,
       std::string(23, 'p') + accented_kept + ".srt"},
  };
  for (const auto& c : cases) {
    const std::string fitted = FitFileName(c.prefix, c.file, c.reserve);
    EXPECT_EQ(fitted, c.expected) << c.name;
    EXPECT_LE(fitted.size() + c.reserve, 255u) << c.name;
  }
}

TEST_F(SubtitleFilesTest, LongNamesAreConvertedUnderANameThatFits) {
  const struct {
    const char* name;
    // The converted name adds 23 bytes in front. A source name of 232 bytes gives exactly 255 and
    // stays whole, while 233 would give 256 and loses one byte of its stem.
    size_t bytes;  // of the subtitle's file name
    size_t converted_bytes;
  } cases[] = {
      {"fits as it is", 232, 255},
      {"one byte too long", 233, 255},
      {"the longest name", 255, 255},
  };
  std::set<std::string> converted;
  for (const auto& c : cases) {
    for (const char* folder : {"a", "b"}) {
      Subtitle subtitle;
      subtitle.path = dir_.WriteFile(std::string(folder) + "/" + std::string(c.bytes - 4, 'x') + ".srt", kLatin1Text);
      ASSERT_TRUE(subtitle.EnsureUtf8()) << c.name;
      const std::string name = fs::path(subtitle.encoded_path).filename().string();
      EXPECT_EQ(name.size(), c.converted_bytes) << c.name;
      EXPECT_TRUE(name.starts_with("encoded_utf-8_")) << name;
      EXPECT_TRUE(name.ends_with("xx.srt")) << name;
      EXPECT_EQ(test::ReadFile(subtitle.encoded_path), kUtf8Text) << c.name;
      converted.insert(subtitle.encoded_path);
    }
  }
  // After cutting, the three lengths all end in the same 228 x's and ".srt", so the six paths
  // differ only in their eight varying characters.
  EXPECT_EQ(converted.size(), 6u) << "the hash keeps sources of one cut name apart";
}

TEST_F(SubtitleFilesTest, ALongAddressNameIsDownloadedAndConverted) {
  test::HttpTestServer server;
  // The full name would be 14 + 240 + 4 = 258 bytes. With 8 bytes kept for the partial file's
  // prefix, the stem is cut to 229, giving 247; the conversion then has to shorten the name once
  // more.
  const std::string path = "/subs/" + std::string(240, 'l') + ".srt";
  server.SetRoute(path, [](const test::ReceivedRequest&) {
    return test::CannedAnswer{200, "application/x-subrip", kLatin1Text, {}};
  });
  const std::string folder = dir_.Join("videos");
  fs::create_directory(folder);
  Subtitle subtitle;
  subtitle.url = server.Url(path);
  ASSERT_TRUE(DownloadSubtitle(subtitle, folder));
  const std::string name = fs::path(subtitle.path).filename().string();
  // Room stays for the partial file ".lu_tmp_" + name while it downloads.
  EXPECT_EQ(name.size(), 247u) << name;
  EXPECT_TRUE(name.ends_with("ll.srt")) << name;
  EXPECT_EQ(test::ReadFile(subtitle.path), kLatin1Text);
  EXPECT_EQ(test::ReadFile(subtitle.encoded_path), kUtf8Text);
}

// ---- the cloud's subtitle query ----

class CloudSubtitlesTest : public test::CloudFixture {
 protected:
  void SetUp() override {
    // A fatal assertion leaves only the function it stands in, so the wrapper is what stops this
    // SetUp when the base one fails. The client exists only after that call.
    ASSERT_NO_FATAL_FAILURE(CloudFixture::SetUp());
    ASSERT_TRUE(LogIn());
    MediaInfo film;
    film.luhash = "SUBTITLEHASH";
    film.mediaType = "video";
    film.filename = "Film.mkv";
    film.directory = "/media";
    media_id_ = client_->AddMediaAndGetId(film);
    ASSERT_GT(media_id_, 0);
  }

  // Stores the record through the admin interface, not through the client under test. It must
  // return void for its fatal assertion to compile, so callers wrap it to stop when it fails.
  void AddCloudSubtitle(const std::string& language, const std::string& url) {
    JsonObject record;
    record.SetInt("media_id", media_id_);
    record.SetString("language", language);
    record.SetString("url", url);
    record.SetString("osdb_id", "osdb-" + language);
    ASSERT_FALSE(Cloud().AdminPost("subtitles", record).IsNull());
  }

  int media_id_ = 0;
};

TEST_F(CloudSubtitlesTest, ListsTheMediasSubtitlesInOneLanguage) {
  ASSERT_NO_FATAL_FAILURE(AddCloudSubtitle("en", "http://subs/en.srt"));
  ASSERT_NO_FATAL_FAILURE(AddCloudSubtitle("fr", "http://subs/fr.srt"));
  // Drops the requests made during setup, so that the count below sees the query alone.
  Cloud().ClearRequests();
  std::list<Subtitle> out(1);
  ASSERT_EQ(client_->GetSubtitles(media_id_, "en", out), 0);
  ASSERT_EQ(out.size(), 2u) << "appended, not replaced";
  EXPECT_EQ(out.back().media_id, media_id_);
  EXPECT_EQ(out.back().language, "en");
  EXPECT_EQ(out.back().url, "http://subs/en.srt");
  EXPECT_EQ(out.back().osdb_id, "osdb-en");
  JsonArray requests = Cloud().Requests("/api/getSubtitles");
  ASSERT_EQ(requests.Size(), 1u);
  JsonObject params;
  ASSERT_TRUE(JsonObject(requests[0]).GetObject("params", params));
  EXPECT_EQ(params.ToStringMap()["mediaId"], std::to_string(media_id_));
  EXPECT_EQ(params.ToStringMap()["language"], "en");
}

// Records without both ids are skipped and the call still returns 0. In the first row the number
// and {"id": 5} fall out, while digits given as strings are accepted. The records' media ids are
// not compared with the one asked for.
TEST_F(CloudSubtitlesTest, KeepsOnlyValidRecords) {
  const struct {
    const char* name;
    const char* answer;
    std::vector<int> ids;
  } cases[] = {
      {"array", R"({"status": "success", "data": [1, {"id": 5}, {"id": "6", "media_id": "7"}, {"id": 8, "media_id": 9}]})",
       {6, 8}},
      {"one object", R"({"status": "success", "data": {"id": 3, "media_id": 4}})", {3}},
      {"invalid object", R"({"status": "success", "data": {"id": 3}})", {}},
      {"other data", R"({"status": "success", "data": "none"})", {}},
  };
  for (const auto& c : cases) {
    AnswerNext("/api/getSubtitles", c.answer);
    std::list<Subtitle> out;
    EXPECT_EQ(client_->GetSubtitles(media_id_, "en", out), 0) << c.name;
    std::vector<int> ids;
    for (const auto& s : out) ids.push_back(s.id);
    EXPECT_EQ(ids, c.ids) << c.name;
  }
  AnswerNext("/api/getSubtitles", R"({"status": "error_x"})");
  std::list<Subtitle> out;
  // An error status in the answer gives -4. Without a login the result is -1, and no request is
  // sent.
  EXPECT_EQ(client_->GetSubtitles(media_id_, "en", out), -4);
  client_->Logout();
  Cloud().ClearRequests();
  EXPECT_EQ(client_->GetSubtitles(media_id_, "en", out), -1);
  EXPECT_EQ(Cloud().Requests("/api/getSubtitles").Size(), 0u);
}

}  // namespace
}  // namespace LURNA
