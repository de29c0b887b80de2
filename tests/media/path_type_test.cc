/*
 * Checks how GetPathType turns a path into a number and how IsRemovablePath agrees with it. The
 * first test uses paths that the text alone decides; the second writes a real file and asks
 * platform::GetDriveType for the expected type, since the mount below the temporary folder differs
 * between machines.
 */
#include "media/path_type.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/drive_type.h"
#include "support/temp_dir.h"

namespace LURNA {
namespace {

TEST(PathTypeTest, WithoutTheDisk) {
  struct Case {
    const char* path;
    int expected;
  };
  const Case cases[] = {
      {"", 0},
      {"relative/film.mkv", 0},
      {"film.mkv", 0},
      {"ftp://files.example.com/pub/film.mkv", 7},
      {"http://example.com/", 7},
      {"https://example.com/a/b", 7},
      {"sftp://host/home/me", 7},
      {"HTTP://example.com/a", 1},  // the scheme is matched exactly
      {"ftp://host-without-path", 1},
      {"smb://server/share/x", 1},
      {"//server/share/film.mkv", 4},
      {"\\\\server\\share\\film.mkv", 4},
      {"C:/Movies/film.mkv", 1},  // no drive letters here
      {"C:", 1},
      {"dvd://C:/VIDEO_TS", 1},
      {"dvd:////server/share/VIDEO_TS", 4},
      {"dvd://", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(GetPathType(c.path), c.expected) << c.path;
  EXPECT_FALSE(IsRemovablePath(""));
  EXPECT_FALSE(IsRemovablePath("ftp://host/x"));
}

TEST(PathTypeTest, AbsolutePathsTakeTheirMountsType) {
  test::TempDir dir;
  std::string path = dir.WriteFile("film.mkv", "x");
  int expected = platform::GetDriveType(path);
  // Rules out 0 and 1, which the table above gives to relative and unrecognised paths.
  EXPECT_GE(expected, 2);
  EXPECT_EQ(GetPathType(path), expected);
  EXPECT_EQ(GetPathType("dvd://" + path), expected);
  EXPECT_EQ(IsRemovablePath(path), expected == 2);
}

}  // namespace
}  // namespace LURNA
