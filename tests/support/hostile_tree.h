#pragma once

#include <string>
#include <vector>

namespace LURNA::test {

// A media folder as messy disks hold them: named pipes and character
// devices with media names, dangling and looping links, links to a file and
// to folders, a file and a folder this process may not read (readable anyway
// as root), and names with a newline, a tab, a backslash, invalid UTF-8 and
// 255 bytes. Every entry has a media name, so each is a candidate.
class HostileTree {
 public:
  struct Entry {
    std::string name;  // relative to the root
    bool imported;     // gets a row: a regular file (or a link to one) this process can read
  };

  // Builds the tree under `root`; link targets go under `outside`.
  HostileTree(const std::string& root, const std::string& outside);
  // Gives the modes back, so that the folders can be removed.
  ~HostileTree();
  HostileTree(const HostileTree&) = delete;
  HostileTree& operator=(const HostileTree&) = delete;

  [[nodiscard]] const std::vector<Entry>& entries() const { return entries_; }
  // Full paths of the entries that get rows.
  [[nodiscard]] std::vector<std::string> ImportedPaths() const;
  // Whether the character devices could be made (mknod needs root).
  [[nodiscard]] bool devices_made() const { return devices_made_; }
  // A named pipe in the tree, for tests that hold one open.
  [[nodiscard]] std::string PipePath() const { return root_ + "/Pipes/01.mp3"; }

 private:
  std::string root_;
  std::vector<Entry> entries_;
  std::vector<std::string> closed_;  // made unreadable, to open again
  bool devices_made_ = false;
};

}  // namespace LURNA::test
