/*
 * Fills a folder with media files and with things that only look like them, and records for each
 * path whether it is expected to be imported. The constructor does all the building, and
 * ImportedPaths filters the record. Paths whose permissions were taken away are kept in closed_
 * and opened again by the destructor, so the object should be destroyed before the tree is
 * removed.
 */
#include "support/hostile_tree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/special_files.h"

namespace fs = std::filesystem;

namespace LURNA::test {
namespace {

void Write(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Content that differs per file, so that no two share a fingerprint.
std::string Content(const std::string& name) { return "media content of " + name + std::string(500, 'm'); }

}  // namespace

HostileTree::HostileTree(const std::string& root, const std::string& outside) : root_(root) {
  const bool root_user = ::geteuid() == 0;  // root reads what the modes forbid
  auto file = [&](const std::string& name) {
    Write(root + "/" + name, Content(name));
    entries_.push_back({name, true});
  };
  auto dir = [&](const std::string& name) { fs::create_directories(root + "/" + name); };

  file("Films/Plain (2001).mkv");
  file("Music/01 Song.mp3");

  dir("Pipes");
  // Opening a pipe for reading normally blocks until a writer opens it, so a reader that goes by
  // the extension alone would hang here.
  MakeFifo(root + "/Pipes/01.mp3");
  entries_.push_back({"Pipes/01.mp3", false});
  MakeFifo(root + "/Pipes/Pipe Film (2002).mkv");
  entries_.push_back({"Pipes/Pipe Film (2002).mkv", false});

  dir("Devices");
  // Making device nodes usually needs root, so failure is allowed for: the entries are listed only
  // when both were made.
  devices_made_ = MakeEndlessCharDevice(root + "/Devices/02.mp3") &&
                  MakeEndlessCharDevice(root + "/Devices/Random Film (2002).mkv");
  if (devices_made_) {
    entries_.push_back({"Devices/02.mp3", false});
    entries_.push_back({"Devices/Random Film (2002).mkv", false});
  }

  dir("Links");
  fs::create_symlink(root + "/Links/missing.mkv", root + "/Links/Dangling (2003).mkv");
  entries_.push_back({"Links/Dangling (2003).mkv", false});
  // Each link names the other, relative to their own folder, so resolving either one never reaches
  // a file.
  fs::create_symlink("Loop B (2003).mkv", root + "/Links/Loop A (2003).mkv");
  fs::create_symlink("Loop A (2003).mkv", root + "/Links/Loop B (2003).mkv");
  entries_.push_back({"Links/Loop A (2003).mkv", false});
  entries_.push_back({"Links/Loop B (2003).mkv", false});
  Write(outside + "/Outside Film (2003).mkv", Content("outside"));
  fs::create_symlink(outside + "/Outside Film (2003).mkv", root + "/Links/Outside Film (2003).mkv");
  entries_.push_back({"Links/Outside Film (2003).mkv", true});
  fs::create_symlink("../Pipes/01.mp3", root + "/Links/To Pipe.mp3");
  entries_.push_back({"Links/To Pipe.mp3", false});
  // Links to folders are not followed: not outside, and not back up the tree.
  Write(outside + "/Linked Folder/Inner (2004).mkv", Content("inner"));
  fs::create_symlink(outside + "/Linked Folder", root + "/Links/Folder Link");
  entries_.push_back({"Links/Folder Link/Inner (2004).mkv", false});
  // This leads back to the root, so a walk that followed it would meet Films a second time and
  // then Links again, over and over.
  fs::create_symlink("..", root + "/Links/up");
  entries_.push_back({"Links/up/Films/Plain (2001).mkv", false});

  Write(root + "/Locked/Locked (2005).mkv", Content("locked"));
  ::chmod((root + "/Locked/Locked (2005).mkv").c_str(), 0);
  closed_.push_back(root + "/Locked/Locked (2005).mkv");
  entries_.push_back({"Locked/Locked (2005).mkv", root_user});
  // Written before the mode changes: 0600 on a folder lets its names be listed, but without search
  // permission the files in it cannot be opened, except by root.
  Write(root + "/No Search/Inside (2005).mkv", Content("no search"));
  ::chmod((root + "/No Search").c_str(), 0600);
  closed_.push_back(root + "/No Search");
  entries_.push_back({"No Search/Inside (2005).mkv", root_user});

  file("Names/New\nLine (2006).mkv");
  file("Names/Tab\tName (2006).mkv");
  file("Names/Back\\slash Film (2001).mkv");
  file("Names/Bad \xff\xfe UTF-8 (2006).mkv");
  // 251 and 4 for the extension make 255 bytes, the longest file name that common Linux file
  // systems take.
  file("Names/" + std::string(251, 'n') + ".mkv");
}

HostileTree::~HostileTree() {
  for (const auto& path : closed_) ::chmod(path.c_str(), 0700);
}

std::vector<std::string> HostileTree::ImportedPaths() const {
  std::vector<std::string> paths;
  for (const auto& entry : entries_) {
    if (entry.imported) paths.push_back(root_ + "/" + entry.name);
  }
  return paths;
}

}  // namespace LURNA::test
