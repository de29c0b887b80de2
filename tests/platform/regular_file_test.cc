#include "platform/regular_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/file_probe.h"
#include "support/other_user.h"
#include "support/special_files.h"
#include "support/temp_dir.h"
#include "support/thread_helpers.h"

namespace fs = std::filesystem;

namespace LURNA::platform {
namespace {

using namespace std::chrono_literals;

// Every kind of entry a media folder may hold, opened and probed: only
// regular files (a link to one included) are ever opened, and nothing
// blocks.
TEST(RegularFileTest, OnlyRegularFilesOpenAndNothingBlocks) {
  test::TempDir temp;
  temp.WriteFile("film.mkv", "content");
  fs::create_directories(temp.Join("dir"));
  fs::create_symlink(temp.Join("film.mkv"), temp.Join("link.mkv"));
  fs::create_symlink(temp.Join("missing.mkv"), temp.Join("dangling.mkv"));
  fs::create_symlink(temp.Join("loop-b.mkv"), temp.Join("loop-a.mkv"));
  fs::create_symlink(temp.Join("loop-a.mkv"), temp.Join("loop-b.mkv"));
  ASSERT_TRUE(test::MakeFifo(temp.Join("pipe.mkv")));
  fs::create_symlink(temp.Join("pipe.mkv"), temp.Join("link-to-pipe.mkv"));
  const bool have_device = test::MakeEndlessCharDevice(temp.Join("random.mkv"));
  temp.WriteFile("locked.mkv", "content");
  ASSERT_EQ(::chmod(temp.Join("locked.mkv").c_str(), 0), 0);
  const bool root = ::geteuid() == 0;  // root opens a mode-000 file anyway

  using State = FileProbe::State;
  struct Case {
    const char* name;
    bool opens;
    bool not_regular;  // refused as not a regular file
    State probe;
  };
  const Case cases[] = {
      {"film.mkv", true, false, State::kFree},
      {"link.mkv", true, false, State::kFree},
      {"dangling.mkv", false, false, State::kMissing},
      {"loop-a.mkv", false, false, State::kNotRegular},
      {"dir", false, true, State::kNotRegular},
      {"pipe.mkv", false, true, State::kNotRegular},
      {"link-to-pipe.mkv", false, true, State::kNotRegular},
      {"random.mkv", false, true, State::kNotRegular},
      {"locked.mkv", root, false, root ? State::kFree : State::kUnreadable},
  };
  test::FinishWithin(20s, "opening every kind of entry", [&] {
    for (const Case& c : cases) {
      if (std::string(c.name) == "random.mkv" && !have_device) continue;
      std::error_code ec;
      RegularFile file = RegularFile::Open(temp.Join(c.name), ec);
      EXPECT_EQ(file.is_open(), c.opens) << c.name << ": " << ec.message();
      EXPECT_EQ(IsReadableRegularFile(temp.Join(c.name)), c.opens) << c.name;
      if (!c.opens) {
        EXPECT_EQ(IsNotRegularError(ec), c.not_regular) << c.name << ": " << ec.message();
      }
      EXPECT_EQ(ProbeFileWriters(temp.Join(c.name)).state, c.probe) << c.name;
    }
  });
  if (!have_device) GTEST_SKIP() << test::kNoDeviceReason;
}

// In a folder others may write to, a link is followed only when it is
// ours: another user's link to a file of ours that they cannot read is not.
TEST(RegularFileTest, AnotherUsersLinkIsNotFollowed) {
  if (!test::CanActAsOtherUser()) GTEST_SKIP() << "needs root to act as another user";
  test::TempDir temp;
  const std::string secret = temp.WriteFile("private/secret.mkv", "ours alone");
  ASSERT_EQ(::chmod(temp.Join("private").c_str(), 0700), 0);
  ASSERT_EQ(::chmod(temp.path().c_str(), 0711), 0);
  fs::create_directories(temp.Join("shared"));
  ASSERT_EQ(::chmod(temp.Join("shared").c_str(), 01777), 0);
  ASSERT_TRUE(test::MakeLinkAsOtherUser(secret, temp.Join("shared/theirs.mkv")));
  fs::create_symlink(secret, temp.Join("shared/ours.mkv"));

  struct Case {
    const char* name;
    bool opens;
  };
  for (const Case& c : {Case{"shared/ours.mkv", true}, Case{"shared/theirs.mkv", false}}) {
    std::error_code ec;
    const RegularFile file = RegularFile::Open(temp.Join(c.name), ec);
    EXPECT_EQ(file.is_open(), c.opens) << c.name << ": " << ec.message();
    EXPECT_EQ(IsForeignLinkError(ec), !c.opens) << c.name << ": " << ec.message();
    EXPECT_EQ(IsReadableRegularFile(temp.Join(c.name)), c.opens) << c.name;
    EXPECT_EQ(ProbeFileWriters(temp.Join(c.name)).state == FileProbe::State::kFree, c.opens) << c.name;
  }
}

TEST(RegularFileTest, ReadsThroughAReadOnlyNonBlockingDescriptor) {
  test::TempDir temp;
  const std::string path = temp.WriteFile("song.mp3", "0123456789");
  fs::create_symlink(path, temp.Join("link.mp3"));
  std::error_code ec;
  RegularFile file = RegularFile::Open(temp.Join("link.mp3"), ec);
  ASSERT_TRUE(file.is_open()) << ec.message();
  EXPECT_EQ(file.size(), 10) << "the target's size";

  const int flags = ::fcntl(file.descriptor(), F_GETFL);
  EXPECT_EQ(flags & O_ACCMODE, O_RDONLY);
  EXPECT_NE(flags & O_NONBLOCK, 0);
  EXPECT_NE(::fcntl(file.descriptor(), F_GETFD) & FD_CLOEXEC, 0);

  char buffer[4] = {};
  EXPECT_EQ(file.Read(buffer, sizeof buffer, ec), 4);
  EXPECT_EQ(std::string(buffer, 4), "0123");
  EXPECT_EQ(file.SeekFromEnd(3, ec), 7);
  EXPECT_EQ(file.Read(buffer, sizeof buffer, ec), 3);
  EXPECT_EQ(std::string(buffer, 3), "789");
  EXPECT_EQ(file.Read(buffer, sizeof buffer, ec), 0) << "the end";
  EXPECT_EQ(file.Position(ec), 10);

  // Handed on, the descriptor is no longer the object's.
  const int fd = file.Release();
  EXPECT_FALSE(file.is_open());
  EXPECT_NE(::fcntl(fd, F_GETFD), -1);
  CloseDescriptor(fd);
}

}  // namespace
}  // namespace LURNA::platform
