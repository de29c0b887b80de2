/*
 * Checks how a path inside a DVD tree is turned into title, file name and extension, and when a
 * folder counts as a DVD. The path half works on text alone and compares the resulting JSON; the
 * folder half builds small trees in a temporary directory, then takes away or replaces one part at
 * a time. Both halves treat names as case-sensitive.
 */
#include "media/dvd_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace LURNA {
namespace {

TEST(DvdPathsTest, BuiltInPattern) {
  ASSERT_EQ(kVideoTsPatterns.size(), 1u);
  // Each field pairs a capture group number with a JSON key. Group 2 is the whole file name and
  // group 4 its extension; group 3, the name without extension, is captured but not stored. In the
  // character class, ".-_" is a range that includes the slash, so a title can span several
  // folders.
  const auto& [expression, fields] = *kVideoTsPatterns.begin();
  EXPECT_EQ(expression, R"(/([\d\w ~:.-_\[\]\(\)]+)/VIDEO_TS/(([\d\w ~:.-_\[\]\(\)]+)\.(\w+)))");
  EXPECT_EQ(fields, (std::vector<std::pair<int, std::string>>{{1, "title"}, {2, "filename"}, {4, "extension"}}));
}

TEST(DvdPathsTest, MatchDvdPath) {
  struct Case {
    const char* path;
    const char* expected;  // compact JSON of the result, or nullptr for no match
  };
  // The title runs from the first slash to the last VIDEO_TS folder:
  // "D:/Movies/Alien/VIDEO_TS/VTS_01_1.VOB" gives "Movies/Alien", without the drive. The second
  // case needs the js delimiter because its text contains a parenthesis followed by a quote, which
  // would end a plain raw string.
  const Case cases[] = {
      {"D:/Movies/Alien/VIDEO_TS/VTS_01_1.VOB",
       R"({ "type": "movie", "title": "Movies\/Alien", "filename": "VTS_01_1.VOB", "extension": "VOB" })"},
      {"/media/dvd/Blade Runner (1982)/VIDEO_TS/VIDEO_TS.IFO",
       R"js({ "type": "movie", "title": "media\/dvd\/Blade Runner (1982)", "filename": "VIDEO_TS.IFO", "extension": "IFO" })js"},
      {"/a/VIDEO_TS/b/VIDEO_TS/x.vob",
       R"({ "type": "movie", "title": "a\/VIDEO_TS\/b", "filename": "x.vob", "extension": "vob" })"},
      {"/Movies/Alien/video_ts/VTS_01_1.VOB", nullptr},  // the folder name is matched exactly
      {"/Movies/Alien/VIDEO_TS/", nullptr},
      {"VIDEO_TS/VTS_01_1.VOB", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    JsonObject out;
    // A member set beforehand shows both outcomes: a miss leaves the object as it was, while a
    // match replaces its whole content, so "kept" is absent from the expected texts.
    out.SetString("kept", "yes");
    bool matched = MatchDvdPath(c.path, out);
    if (c.expected == nullptr) {
      EXPECT_FALSE(matched) << c.path;
      EXPECT_EQ(out.ToJsonString(), R"({ "kept": "yes" })") << c.path;
    } else {
      EXPECT_TRUE(matched) << c.path;
      EXPECT_EQ(out.ToJsonString(), c.expected) << c.path;
    }
  }
}

class DvdFolderTest : public ::testing::Test {
 protected:
  void MakeDvd(const std::string& folder) {
    for (const char* name : {"VIDEO_TS.IFO", "VTS_01_0.IFO", "VTS_01_1.VOB"}) {
      dir_.WriteFile(folder + "/VIDEO_TS/" + name, "x");
    }
  }
  test::TempDir dir_;
};

TEST_F(DvdFolderTest, CompleteTree) {
  MakeDvd("Alien");
  EXPECT_TRUE(IsDvdFolder(dir_.Join("Alien")));
  EXPECT_TRUE(IsDvdFolder(dir_.Join("Alien/")));
  // The folder to pass is the parent of VIDEO_TS, not VIDEO_TS itself.
  EXPECT_FALSE(IsDvdFolder(dir_.Join("Alien/VIDEO_TS")));
  EXPECT_FALSE(IsDvdFolder(dir_.Join("Missing")));
  EXPECT_FALSE(IsDvdFolder(""));
}

TEST_F(DvdFolderTest, EachFileIsNeeded) {
  for (const char* name : {"VIDEO_TS.IFO", "VTS_01_0.IFO", "VTS_01_1.VOB"}) {
    // The folder is named after the file it will lack, so each round has a tree of its own and no
    // earlier removal affects it.
    MakeDvd(name);
    std::filesystem::remove(dir_.Join(std::string(name) + "/VIDEO_TS/" + name));
    EXPECT_FALSE(IsDvdFolder(dir_.Join(name))) << name;
  }
}

TEST_F(DvdFolderTest, DirectoriesAndOtherNamesDoNotCount) {
  MakeDvd("AsFolder");
  // The file has to go first, since a directory cannot be created under a name that a regular file
  // holds.
  std::filesystem::remove(dir_.Join("AsFolder/VIDEO_TS/VTS_01_1.VOB"));
  std::filesystem::create_directory(dir_.Join("AsFolder/VIDEO_TS/VTS_01_1.VOB"));
  EXPECT_FALSE(IsDvdFolder(dir_.Join("AsFolder")));

  dir_.WriteFile("Lower/video_ts/VIDEO_TS.IFO", "x");
  dir_.WriteFile("Lower/video_ts/VTS_01_0.IFO", "x");
  dir_.WriteFile("Lower/video_ts/VTS_01_1.VOB", "x");
  EXPECT_FALSE(IsDvdFolder(dir_.Join("Lower")));  // Linux names are case-sensitive

  dir_.WriteFile("File/VIDEO_TS", "not a folder");
  EXPECT_FALSE(IsDvdFolder(dir_.Join("File")));
}

}  // namespace
}  // namespace LURNA
