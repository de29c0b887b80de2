#pragma once

#include "foundation/thread_func.h"
#include "library/library_manager.h"

namespace LURNA {

// Every tick (at most every kTickSpacing, by the manager's steady clock)
// while logged in: every kFetchInterval lists this machine's transfers and
// acts on the waiting ones. After a failed fetch the next waits 30 s,
// doubling up to 10 min until one succeeds; the failure is logged once,
// then at most once a minute with its count, and its end once.
class LibraryManager::UploadChecker : public ThreadFunc {
 public:
  explicit UploadChecker(LibraryManager& manager) : manager_(manager) {}

  void DoTask() override;

 private:
  LibraryManager& manager_;
};

// Sleeps until a write finds library.db deleted or replaced (Wake), then
// has the manager open or create it again. Runs on its own thread from Init
// to Shutdown; the manager outlives it.
class LibraryManager::DatabaseKeeper : public ThreadFunc {
 public:
  explicit DatabaseKeeper(LibraryManager& manager) : manager_(manager) {}

  void DoTask() override;

 private:
  LibraryManager& manager_;
};

}  // namespace LURNA
