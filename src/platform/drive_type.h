#pragma once

#include <string>
#include <vector>

namespace LURNA::platform {

// What kind of storage holds a path, in the numbering the daemon reports.
// Linux has no drive letters, so the "drive" of an absolute path is the
// mount that holds it:
//   - a network file system (NFS, SMB/CIFS, sshfs, ...) is remote;
//   - iso9660 and udf are optical discs;
//   - tmpfs and ramfs are RAM disks;
//   - a block device whose sysfs "removable" flag is 1 (the disk's own flag
//     for a partition), or a mount under /media/ or /run/media/ (where
//     desktop automounters put hot-plugged media), is removable;
//   - every other mount is fixed.
// All functions are thread-safe and never throw.
enum DriveType : int {
  kDriveUnknown = 0,
  kDriveNoRootDir = 1,
  kDriveRemovable = 2,
  kDriveFixed = 3,
  kDriveRemote = 4,
  kDriveCdRom = 5,
  kDriveRamDisk = 6,
};

struct MountEntry {
  std::string device;
  std::string mount_point;
  std::string fs_type;
};

// The entries of a mount table in /proc/self/mounts form, in order; octal
// escapes such as "\040" are decoded. Lines with fewer than three fields
// are skipped.
[[nodiscard]] std::vector<MountEntry> ParseMountTable(const std::string& text);

// The mount that holds the absolute, normalised `path`: the entry with the
// longest mount point that is `path` or a whole-component prefix of it, the
// later one of equal entries (it hides the earlier). nullptr when none.
[[nodiscard]] const MountEntry* FindMountOf(const std::vector<MountEntry>& mounts, const std::string& path);

// The drive type of a mount; `removable_device` tells whether its device
// is a removable block device.
[[nodiscard]] int ClassifyMount(const MountEntry& mount, bool removable_device);

// Whether `device` (a /dev path, links followed) is a block device whose
// removable flag under `sys_class_block` is 1; for a partition, the flag of
// the disk that holds it.
[[nodiscard]] bool IsRemovableBlockDevice(const std::string& device,
                                          const std::string& sys_class_block = "/sys/class/block");

// The drive type of the mount that holds `path`. kDriveNoRootDir for a path
// that is not absolute (a drive-letter root such as "C:" names no root
// here); kDriveUnknown when the mount table cannot be read.
[[nodiscard]] int GetDriveType(const std::string& path);

}  // namespace LURNA::platform
