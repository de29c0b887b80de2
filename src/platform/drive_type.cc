/*
 * Finds the storage behind a path in three steps: the mount table is parsed, the mount holding the
 * resolved path is picked, and that mount is classified by file system type, removable flag and
 * mount point. GetDriveType chains them on the live system, while parsing, picking and classifying
 * work only on their arguments. The picked entry is a pointer into the caller's vector, so it is
 * valid only while that vector lives unchanged.
 */
#include "platform/drive_type.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace LURNA::platform {
namespace {

// "\040" and the like, as the kernel escapes blanks, tabs, newlines and
// backslashes in mount table fields.
std::string DecodeMountField(const std::string& field) {
  std::string decoded;
  for (size_t i = 0; i < field.size(); ++i) {
    // Only a backslash with three octal digits after it is decoded: "/mnt/my\040disk" becomes
    // "/mnt/my disk", and any other backslash is copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string::npos) {
        decoded += static_cast<char>(std::stoi(digits, nullptr, 8));
        i += 3;
        continue;
      }
    }
    decoded += field[i];
  }
  return decoded;
}

bool IsWithin(const std::string& path, const std::string& mount_point) {
  // The root ends in its own slash, so the component check below would look for a second one and
  // reject "/home".
  if (mount_point == "/") return !path.empty() && path[0] == '/';
  if (path.compare(0, mount_point.size(), mount_point) != 0) return false;
  // The prefix must end at a component boundary: "/data" holds "/data" and "/data/x" but not
  // "/database".
  return path.size() == mount_point.size() || path[mount_point.size()] == '/';
}

bool IsNetworkFileSystem(const MountEntry& mount) {
  static const std::set<std::string> kNetworkTypes = {
      "nfs",  "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "ceph", "9p", "glusterfs", "lustre", "davfs",
      "fuse.sshfs", "fuse.glusterfs", "fuse.rclone", "fuse.davfs2", "fuse.s3fs",
  };
  return kNetworkTypes.count(mount.fs_type) > 0;
}

bool ReadsOne(const fs::path& flag_file) {
  std::ifstream in(flag_file);
  char c = 0;
  // A file that is missing or empty counts as not set.
  return in.get(c) && c == '1';
}

// The normalised absolute form of `path`, with the links of the part that
// exists resolved, so that a link into another mount is judged by its target.
std::string NormalisedPath(const std::string& path) {
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(path, ec);
  // When the links cannot be resolved, the path is only tidied as text, so "/a/../b" still becomes
  // "/b".
  if (ec) resolved = fs::path(path).lexically_normal();
  std::string text = resolved.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

std::vector<MountEntry> ParseMountTable(const std::string& text) {
  std::vector<MountEntry> mounts;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    MountEntry entry;
    if (!(fields >> entry.device >> entry.mount_point >> entry.fs_type)) continue;
    // Decoding has to follow the split into fields, because a decoded blank would otherwise cut a
    // mount point in two.
    entry.device = DecodeMountField(entry.device);
    entry.mount_point = DecodeMountField(entry.mount_point);
    mounts.push_back(std::move(entry));
  }
  return mounts;
}

const MountEntry* FindMountOf(const std::vector<MountEntry>& mounts, const std::string& path) {
  const MountEntry* best = nullptr;
  for (const MountEntry& mount : mounts) {
    if (!IsWithin(path, mount.mount_point)) continue;
    // For "/home/a" a mount at "/home" (5 characters) beats "/" (1).
    if (best == nullptr || mount.mount_point.size() >= best->mount_point.size()) best = &mount;
  }
  return best;
}

int ClassifyMount(const MountEntry& mount, bool removable_device) {
  // The file system type is judged before the removable flag, so a disc in a drive that reports
  // itself as removable is still an optical disc.
  if (IsNetworkFileSystem(mount)) return kDriveRemote;
  if (mount.fs_type == "iso9660" || mount.fs_type == "udf") return kDriveCdRom;
  if (mount.fs_type == "tmpfs" || mount.fs_type == "ramfs") return kDriveRamDisk;
  bool automounted = mount.mount_point.rfind("/media/", 0) == 0 || mount.mount_point.rfind("/run/media/", 0) == 0;
  return removable_device || automounted ? kDriveRemovable : kDriveFixed;
}

bool IsRemovableBlockDevice(const std::string& device, const std::string& sys_class_block) {
  if (device.rfind("/dev/", 0) != 0) return false;
  std::error_code ec;
  fs::path resolved = fs::canonical(device, ec);
  // Links such as those under /dev/disk lead to the kernel's own name, for example "sda1", under
  // which sysfs lists the device. If the link cannot be resolved, the last part of the given path
  // is tried.
  std::string name = (ec ? fs::path(device) : resolved).filename().string();
  if (name.empty()) return false;
  fs::path entry = fs::canonical(fs::path(sys_class_block) / name, ec);
  if (ec) return false;
  // The resolved sysfs entry of a partition lies inside that of its disk, as in ".../sda/sda1", so
  // the parent folder holds the flag.
  if (fs::exists(entry / "partition", ec)) return ReadsOne(entry.parent_path() / "removable");
  return ReadsOne(entry / "removable");
}

int GetDriveType(const std::string& path) {
  if (path.empty() || path[0] != '/') return kDriveNoRootDir;
  std::ifstream in("/proc/self/mounts");
  if (!in) return kDriveUnknown;
  std::stringstream text;
  text << in.rdbuf();
  std::vector<MountEntry> mounts = ParseMountTable(text.str());
  // Resolved first, since FindMountOf compares plain text and would judge a link by where it lies.
  const MountEntry* mount = FindMountOf(mounts, NormalisedPath(path));
  if (mount == nullptr) return kDriveUnknown;
  return ClassifyMount(*mount, IsRemovableBlockDevice(mount->device));
}

}  // namespace LURNA::platform
