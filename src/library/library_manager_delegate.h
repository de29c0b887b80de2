#pragma once

#include <string>

#include "media/media_file.h"

namespace LURNA {

// The events of the media library. Every operation does nothing here; the
// library manager is its own delegate and logs or acts on them.
// The database notices (opened, created, closed) come while the library's
// life-cycle lock is held, so they must not open or close a database.
class LibraryManagerDelegate {
 public:
  virtual ~LibraryManagerDelegate() = default;

  virtual void OnLibraryFileAdded(const MediaFile& /*file*/) {}
  virtual void OnLibraryFileDeleted(const MediaFile& /*file*/) {}
  // A video imported just now reached the cloud.
  virtual void OnFileSync(const std::string& /*path*/) {}
  // The description queue described a stored row to the cloud.
  virtual void OnFileSynced(const MediaFile& /*file*/) {}
  virtual void OnFileUploaded(const MediaFile& /*file*/) {}
  virtual void OnDatabaseOpened(const std::string& /*path*/) {}
  virtual void OnDatabaseClosed(const std::string& /*path*/) {}
  // Before OnDatabaseOpened of the same database.
  virtual void OnDatabaseCreated(const std::string& /*path*/) {}
};

}  // namespace LURNA
