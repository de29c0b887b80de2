#pragma once

#include <functional>
#include <string>
#include <vector>

#include "library/description_queue.h"
#include "library/sqlite_statement.h"

namespace LURNA {

// The description queue's store over library.db, on a connection of its
// own, opened at the first use (on the queue's thread) and logged once when
// it cannot be. Its statements' results are judged as the library's own:
// a damaged file is told to `damaged` (may be empty), on the queue's
// thread. A row marked synced is told to `synced` (may be empty); a mark
// that failed leaves the row unsynced, to be described again.
//
// Not thread-safe: the queue's thread alone uses it.
class LibraryDescriptionStore : public DescriptionStore {
 public:
  using SyncedListener = std::function<void(const MediaFile& sent, bool imported)>;

  LibraryDescriptionStore(std::string database_path, SqliteConnection::DamageListener damaged, SyncedListener synced);
  LibraryDescriptionStore(const LibraryDescriptionStore&) = delete;
  LibraryDescriptionStore& operator=(const LibraryDescriptionStore&) = delete;

  bool SelectUnsynced(std::vector<MediaFile>& out) override;
  [[nodiscard]] bool IsSynced(int id) override;
  void MarkSynced(const MediaFile& sent, bool imported) override;

 private:
  // The connection, opened now when it is not yet; false without one.
  bool Connected();

  const std::string database_path_;
  const SqliteConnection::DamageListener damaged_;
  const SyncedListener synced_;
  SqliteConnection db_;
  bool open_failed_ = false;
};

}  // namespace LURNA
