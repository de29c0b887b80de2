#pragma once

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "platform/regular_file.h"
#include "transfer/upload_source.h"

namespace LURNA {

// The user's files as the library reads them (fingerprints, tags,
// uploads): below a watch folder a path is opened one component at a time
// and a link on the way is followed only when it is the daemon's user's
// (platform::RegularFile::OpenBelow); a path outside every watch folder is
// opened below its own folder. The folders are the library's watch folders,
// spelled as they are recorded.
//
// Thread-safe; its own mutex, held briefly and never with another.
class UserFiles {
 public:
  void SetFolders(const std::vector<std::string>& folders);
  void AddFolder(const std::string& folder);
  void RemoveFolder(const std::string& folder);

  // The innermost watch folder holding `path`, else the path's own folder.
  [[nodiscard]] std::string BaseOf(const std::string& path) const;
  [[nodiscard]] platform::RegularFile Open(const std::string& path, std::error_code& ec) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string> folders_;  // guarded by mutex_
};

// An upload's file as the upload checker saw it: each attempt opens it
// again below the same folder, and it is sent only while it is that file,
// unchanged (device, inode, size, modification time). Thread-safe.
class CheckedUploadFile : public UploadSource {
 public:
  CheckedUploadFile(std::string base, std::string path, const platform::FileIdentity& identity)
      : base_(std::move(base)), path_(std::move(path)), identity_(identity) {}

  [[nodiscard]] platform::RegularFile Open(std::error_code& ec) const override;
  [[nodiscard]] const std::string& Path() const { return path_; }
  [[nodiscard]] const platform::FileIdentity& Identity() const { return identity_; }
  // Whether an Open refused the file: gone, replaced, changed, or reached
  // through another user's link.
  [[nodiscard]] bool Refused() const { return refused_.load(); }

 private:
  const std::string base_;
  const std::string path_;
  const platform::FileIdentity identity_;
  mutable std::atomic<bool> refused_{false};
};

}  // namespace LURNA
