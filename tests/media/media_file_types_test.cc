/*
 * Checks how files are sorted into video, audio and image by extension alone; the paths are plain
 * text and no file is opened. The three sets are pinned first, then the tests on a bare extension,
 * then those on a whole path, which take the extension from the last path component.
 */
#include "media/media_file_types.h"

#include <gtest/gtest.h>

#include <string>

namespace LURNA {
namespace {

TEST(MediaFileTypesTest, Sets) {
  EXPECT_EQ(kVideoExtensions, (std::set<std::string>{".3gp", ".asf", ".avi", ".flv", ".m4v", ".mkv", ".mov", ".mp4",
                                                     ".mpe", ".mpeg", ".mpg", ".rmvb", ".wmv"}));
  EXPECT_EQ(kAudioExtensions, (std::set<std::string>{".aac", ".aif", ".aiff", ".flac", ".m4a", ".mp2", ".mp3", ".ogg",
                                                     ".ra", ".rm", ".raw", ".wav", ".wma"}));
  EXPECT_EQ(kImageExtensions, (std::set<std::string>{".jpg"}));
}

TEST(MediaFileTypesTest, Extensions) {
  struct Case {
    const char* ext;
    bool video;
    bool audio;
    bool image;
  };
  // The columns are video, audio and image. The leading dot is part of the extension, so "mkv"
  // matches nothing, and case is ignored but a trailing blank is not. The last row holds a
  // non-ASCII letter as two UTF-8 bytes, which must simply fail to match.
  const Case cases[] = {
      {".mkv", true, false, false},  {".MKV", true, false, false},  {".Mp4", true, false, false},
      {".m4v", true, false, false},  {".m4a", false, true, false},  {".FLAC", false, true, false},
      {".JPG", false, false, true},  {".m4b", false, false, false}, {".webm", false, false, false},
      {".ts", false, false, false},  {".jpeg", false, false, false}, {".png", false, false, false},
      {"mkv", false, false, false},  {"", false, false, false},     {".mkv ", false, false, false},
      {".\xc3\x89", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsVideoExtension(c.ext), c.video) << c.ext;
    EXPECT_EQ(IsAudioExtension(c.ext), c.audio) << c.ext;
    EXPECT_EQ(IsImageExtension(c.ext), c.image) << c.ext;
  }
}

TEST(MediaFileTypesTest, Files) {
  struct Case {
    const char* path;
    bool video;
    bool audio;
    bool media;
  };
  // The last column is true for a file of any of the three kinds, which is why cover.JPG is media
  // though neither video nor audio. Only the last extension counts: "Alien.mkv.part" ends in
  // ".part" and is not a video.
  const Case cases[] = {
      {"/films/Alien.MKV", true, false, true},
      {"/films/Alien.mkv.part", false, false, false},
      {"/films/README", false, false, false},
      {"/films/.mp4", true, false, true},  // the whole name is the extension
      {"/films.mp4/README", false, false, false},  // a dot in a folder name does not count
      {"song.mp3", false, true, true},
      {"C:/music/track.m4a", false, true, true},
      {"/pictures/cover.JPG", false, false, true},
      {"/pictures/cover.png", false, false, false},
      {"/audio/book.m4b", false, false, false},
      {"", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsVideoFile(c.path), c.video) << c.path;
    EXPECT_EQ(IsAudioFile(c.path), c.audio) << c.path;
    EXPECT_EQ(IsMediaFile(c.path), c.media) << c.path;
  }
  EXPECT_TRUE(IsImageFile("/p/x.jpg"));
  EXPECT_FALSE(IsImageFile("/p/x.mp4"));
}

}  // namespace
}  // namespace LURNA
