#include "platform/regular_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <string>

#include "platform/file_probe.h"
#include "platform/regular_file_stream.h"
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

// Below the folder the user chose, a link on any component is followed
// only when it is ours: another user's link to one of our folders, swapped
// in where a folder was, does not lead a reader in. The chosen folder
// itself is opened as it is named; a path opened below its own folder has
// only its last component looked at.
TEST(RegularFileTest, BelowAFolderEveryLinkOnTheWayMustBeOurs) {
  if (!test::CanActAsOtherUser()) GTEST_SKIP() << "needs root to act as another user";
  test::TempDir temp;
  temp.WriteFile("private/secret.mkv", "ours alone");
  temp.WriteFile("base/own/film.mkv", "a film");
  ASSERT_EQ(::chmod(temp.Join("private").c_str(), 0700), 0);
  ASSERT_EQ(::chmod(temp.path().c_str(), 0711), 0);
  const std::string base = temp.Join("base");
  const std::string shared = base + "/shared";
  fs::create_directories(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  fs::create_symlink(temp.Join("private"), shared + "/ours-dir");
  fs::create_symlink("../own", shared + "/ours-relative");
  ASSERT_TRUE(test::MakeLinkAsOtherUser(temp.Join("private"), shared + "/theirs-dir"));
  ASSERT_TRUE(test::MakeLinkAsOtherUser(temp.Join("private/secret.mkv"), shared + "/theirs.mkv"));
  ASSERT_TRUE(test::MakeLinkAsOtherUser("ours-dir", shared + "/theirs-to-ours"));
  fs::create_symlink("theirs-dir", shared + "/ours-to-theirs");

  struct Case {
    std::string base;
    std::string path;
    bool opens;
  };
  const Case cases[] = {
      {base, shared + "/ours-dir/secret.mkv", true},
      {base, shared + "/ours-relative/film.mkv", true},
      {base, shared + "/theirs-dir/secret.mkv", false},
      {base, shared + "/theirs.mkv", false},
      {base, shared + "/theirs-to-ours/secret.mkv", false},
      {base, shared + "/ours-to-theirs/secret.mkv", false},
      // The chosen folder is the user's: a link in its own path is followed.
      {shared + "/theirs-dir", shared + "/theirs-dir/secret.mkv", true},
      // Below its own folder only the last component is looked at.
      {shared + "/theirs-dir", shared + "/theirs.mkv", false},
  };
  for (const Case& c : cases) {
    std::error_code ec;
    const RegularFile file = RegularFile::OpenBelow(c.base, c.path, ec);
    EXPECT_EQ(file.is_open(), c.opens) << c.path << " below " << c.base << ": " << ec.message();
    if (!c.opens) {
      EXPECT_TRUE(IsForeignLinkError(ec)) << c.path << ": " << ec.message();
    }
  }
  std::error_code ec;
  EXPECT_TRUE(RegularFile::Open(shared + "/theirs-dir/secret.mkv", ec).is_open())
      << "Open looks at the last component alone; readers of a watch folder open below it";
}

// Links are resolved as the kernel resolves them: relative and absolute
// targets, ".." in a target, chains; loops, dangling links, a file on the
// way and a folder at the end are refused.
TEST(RegularFileTest, LinksBelowAFolderResolveAsTheKernelResolvesThem) {
  test::TempDir temp;
  const std::string base = temp.Join("base");
  temp.WriteFile("base/a/film.mkv", "a film");
  temp.WriteFile("outside/other.mkv", "elsewhere");
  fs::create_symlink("a", base + "/rel");
  fs::create_symlink(base + "/a", base + "/abs");
  fs::create_symlink("../outside", base + "/up");
  fs::create_symlink("rel", base + "/chain");
  fs::create_symlink("loop2", base + "/loop1");
  fs::create_symlink("loop1", base + "/loop2");
  fs::create_symlink("missing", base + "/dangling");
  fs::create_symlink("a/./film.mkv", base + "/dotted.mkv");

  struct Case {
    const char* path;
    std::errc error;  // std::errc() when it opens
  };
  const Case cases[] = {
      {"a/film.mkv", std::errc()},
      {"rel/film.mkv", std::errc()},
      {"abs/film.mkv", std::errc()},
      {"up/other.mkv", std::errc()},
      {"chain/film.mkv", std::errc()},
      {"dotted.mkv", std::errc()},
      {"loop1/film.mkv", std::errc::too_many_symbolic_link_levels},
      {"dangling/film.mkv", std::errc::no_such_file_or_directory},
      {"a/film.mkv/more.mkv", std::errc::not_a_directory},
      {"rel", std::errc::invalid_argument},  // a folder: not a regular file
  };
  for (const Case& c : cases) {
    std::error_code ec;
    const RegularFile file = RegularFile::OpenBelow(base, base + "/" + c.path, ec);
    EXPECT_EQ(file.is_open(), c.error == std::errc()) << c.path << ": " << ec.message();
    if (c.error != std::errc()) {
      EXPECT_EQ(ec, std::make_error_code(c.error)) << c.path << ": " << ec.message();
    }
  }
}

// What was checked is what is read: a file opened again is taken only
// while it is the same file, unchanged; a stream over it reads it whole.
TEST(RegularFileTest, OpenedAgainOnlyAsTheFileThatWasChecked) {
  test::TempDir temp;
  const std::string base = temp.Join("films");
  const std::string path = temp.WriteFile("films/film.mkv", "the film's bytes");
  std::error_code ec;
  FileIdentity checked;
  {
    const RegularFile file = RegularFile::OpenBelow(base, path, ec);
    ASSERT_TRUE(file.is_open()) << ec.message();
    checked = file.identity();
  }
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(checked.inode, static_cast<uint64_t>(info.st_ino));
  EXPECT_EQ(checked.size, 16);

  RegularFile same = RegularFile::OpenBelowAs(base, path, checked, ec);
  ASSERT_TRUE(same.is_open()) << ec.message();
  RegularFileStream stream(same);
  stream.seekg(0, std::ios::end);
  EXPECT_EQ(static_cast<int64_t>(stream.tellg()), 16);
  stream.seekg(0, std::ios::beg);
  std::string read((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  EXPECT_EQ(read, "the film's bytes");

  // Another file of the same size under the name, then the first one
  // back but touched: neither is the file that was checked.
  const std::string other = temp.WriteFile("films/other.mkv", "another's bytes!");
  ASSERT_EQ(::rename(path.c_str(), temp.Join("kept.mkv").c_str()), 0);
  ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
  EXPECT_FALSE(RegularFile::OpenBelowAs(base, path, checked, ec).is_open());
  EXPECT_TRUE(IsChangedError(ec)) << ec.message();
  ASSERT_EQ(::rename(temp.Join("kept.mkv").c_str(), path.c_str()), 0);
  EXPECT_TRUE(RegularFile::OpenBelowAs(base, path, checked, ec).is_open()) << ec.message();
  const timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_FALSE(RegularFile::OpenBelowAs(base, path, checked, ec).is_open());
  EXPECT_TRUE(IsChangedError(ec)) << ec.message();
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
