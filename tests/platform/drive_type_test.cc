/*
 * Checks how a path is turned into a kind of drive, step by step: parse the mount table, find the
 * mount that holds the path, then classify it by file system type, mount point and the device's
 * removable flag. The steps run on fixed text and a made-up sysfs tree, so their results do not
 * depend on the machine. The last test runs the whole chain on the real system and asserts only
 * what holds there.
 */
#include "platform/drive_type.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace LURNA::platform {
namespace {

// In the format of /proc/self/mounts, where a space inside a field is written as octal \040. The
// order matters, because /home is mounted twice.
constexpr char kMountTable[] =
    "/dev/sda2 / ext4 rw,relatime 0 0\n"
    "proc /proc proc rw 0 0\n"
    "tmpfs /run tmpfs rw 0 0\n"
    "/dev/sdb1 /run/media/me/USB\\040STICK vfat rw 0 0\n"
    "/dev/sr0 /mnt/cd iso9660 ro 0 0\n"
    "server:/export /mnt/nfs nfs4 rw 0 0\n"
    "//nas/share /mnt/smb cifs rw 0 0\n"
    "/dev/sda3 /home ext4 rw 0 0\n"
    "/dev/sdc1 /home ext4 rw 0 0\n"
    "short line\n"
    "\n";

TEST(DriveTypeTest, ParseMountTable) {
  auto mounts = ParseMountTable(kMountTable);
  // Eleven lines go in; the empty one and the one with too few fields are dropped, which leaves 9.
  ASSERT_EQ(mounts.size(), 9u);
  EXPECT_EQ(mounts[0].device, "/dev/sda2");
  EXPECT_EQ(mounts[0].mount_point, "/");
  EXPECT_EQ(mounts[0].fs_type, "ext4");
  EXPECT_EQ(mounts[3].mount_point, "/run/media/me/USB STICK");
}

// The longest mount point made of whole path components wins, and among equal ones the last. So a
// file below the USB stick belongs to the stick, although /run and / match too.
TEST(DriveTypeTest, FindMountOfWholeComponents) {
  auto mounts = ParseMountTable(kMountTable);
  struct Case {
    const char* path;
    const char* mount_point;
    const char* device;
  };
  const Case cases[] = {
      {"/", "/", "/dev/sda2"},
      {"/var/lib", "/", "/dev/sda2"},
      {"/runner/x", "/", "/dev/sda2"},  // /run is no prefix of /runner
      {"/run", "/run", "tmpfs"},
      {"/run/media/me/USB STICK/Film/a.mkv", "/run/media/me/USB STICK", "/dev/sdb1"},
      {"/home/me", "/home", "/dev/sdc1"},  // the later mount hides the earlier
  };
  for (const auto& c : cases) {
    const MountEntry* mount = FindMountOf(mounts, c.path);
    ASSERT_NE(mount, nullptr) << c.path;
    EXPECT_EQ(mount->mount_point, c.mount_point) << c.path;
    EXPECT_EQ(mount->device, c.device) << c.path;
  }
  EXPECT_EQ(FindMountOf(mounts, "relative/path"), nullptr);
  EXPECT_EQ(FindMountOf({}, "/x"), nullptr);
}

// The file system type outranks the rest: a cifs mount below /media stays remote, and a disc with
// the removable flag set stays a CD-ROM. For the other types, either the flag or a place below
// /media or /run/media makes the mount removable. /media itself and /mediathek are not below it.
TEST(DriveTypeTest, ClassifyMount) {
  struct Case {
    MountEntry mount;
    bool removable_device;
    int expected;
  };
  const Case cases[] = {
      {{"/dev/sda2", "/", "ext4"}, false, kDriveFixed},
      {{"/dev/sdb1", "/mnt/usb", "vfat"}, true, kDriveRemovable},
      {{"/dev/sdb1", "/media/usb", "vfat"}, false, kDriveRemovable},
      {{"/dev/sdb1", "/run/media/me/usb", "exfat"}, false, kDriveRemovable},
      {{"/dev/sdb1", "/media", "ext4"}, false, kDriveFixed},
      {{"/dev/sdb1", "/mediathek", "ext4"}, false, kDriveFixed},
      {{"/dev/sr0", "/mnt/cd", "iso9660"}, true, kDriveCdRom},
      {{"/dev/sr0", "/media/dvd", "udf"}, true, kDriveCdRom},
      {{"server:/export", "/mnt/nfs", "nfs4"}, false, kDriveRemote},
      {{"//nas/share", "/media/smb", "cifs"}, false, kDriveRemote},
      {{"me@host:", "/mnt/ssh", "fuse.sshfs"}, false, kDriveRemote},
      {{"tmpfs", "/dev/shm", "tmpfs"}, false, kDriveRamDisk},
      {{"none", "/mnt/ram", "ramfs"}, false, kDriveRamDisk},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClassifyMount(c.mount, c.removable_device), c.expected) << c.mount.mount_point << " " << c.mount.fs_type;
  }
}

TEST(DriveTypeTest, RemovableFlagOfDiskAndPartition) {
  // A sysfs look-alike: class/block entries link to device folders, a
  // partition folder lies inside its disk's folder.
  test::TempDir dir;
  dir.WriteFile("devices/sdz/removable", "1\n");
  dir.WriteFile("devices/sdz/sdz1/partition", "1\n");
  dir.WriteFile("devices/sdy/removable", "0\n");
  dir.WriteFile("devices/sdy/sdy1/partition", "1\n");
  fs::create_directories(dir.Join("class/block"));
  for (const char* name : {"sdz", "sdy"}) {
    fs::create_directory_symlink(dir.Join(std::string("devices/") + name), dir.Join(std::string("class/block/") + name));
    // Only the disk's folder holds the removable file. For sdz1 the link has to be resolved to
    // devices/sdz/sdz1 first, so that the parent is sdz with its 1, not class/block.
    fs::create_directory_symlink(dir.Join(std::string("devices/") + name + "/" + name + "1"),
                                 dir.Join(std::string("class/block/") + name + "1"));
  }
  std::string sys = dir.Join("class/block");
  EXPECT_TRUE(IsRemovableBlockDevice("/dev/sdz", sys));
  EXPECT_TRUE(IsRemovableBlockDevice("/dev/sdz1", sys));
  EXPECT_FALSE(IsRemovableBlockDevice("/dev/sdy", sys));
  EXPECT_FALSE(IsRemovableBlockDevice("/dev/sdy1", sys));
  EXPECT_FALSE(IsRemovableBlockDevice("/dev/sdx", sys));   // unknown device
  EXPECT_FALSE(IsRemovableBlockDevice("tmpfs", sys));      // not a device path
  EXPECT_FALSE(IsRemovableBlockDevice("server:/x", sys));
}

TEST(DriveTypeTest, GetDriveTypeOnThisMachine) {
  EXPECT_EQ(GetDriveType(""), kDriveNoRootDir);
  EXPECT_EQ(GetDriveType("relative/file"), kDriveNoRootDir);
  EXPECT_EQ(GetDriveType("C:"), kDriveNoRootDir);
  // Whatever holds the root, it is some known kind of storage.
  int root = GetDriveType("/");
  EXPECT_GE(root, kDriveRemovable);
  EXPECT_LE(root, kDriveRamDisk);
  if (fs::is_directory("/dev/shm")) {
    auto mounts = ParseMountTable(test::ReadFile("/proc/self/mounts"));
    const MountEntry* shm = FindMountOf(mounts, "/dev/shm");
    // Where /dev/shm is no mount of its own, the lookup finds the mount above it, and the drive
    // type would say nothing about a RAM disk. The path asked for need not exist, since its mount
    // is found by name.
    if (shm != nullptr && shm->fs_type == "tmpfs") {
      EXPECT_EQ(GetDriveType("/dev/shm/x/y"), kDriveRamDisk);
    }
  }
}

}  // namespace
}  // namespace LURNA::platform
