#pragma once

#include "cloud/account_records.h"
#include "cloud/browse_result.h"

namespace LURNA {

// The events of the cloud client. Every callback has an empty default and
// runs on the thread of the operation that caused it (a profile change
// reaches the listener list on a detached thread of its own). Callbacks may
// call back into the client; the client holds none of its state locks
// while it calls them.
class CloudManagerListener {
 public:
  virtual ~CloudManagerListener() = default;
  // `error` is null on success, else the error text.
  virtual void OnLoginFinished(bool /*success*/, const char* /*error*/) {}
  virtual void OnLogout() {}
  virtual void OnActiveProfileChanged(const ProfileInfo& /*previous*/, const ProfileInfo& /*current*/) {}
  virtual void OnDeauthorised() {}
  virtual void OnProfileCreated(int /*profileId*/) {}
};

// The one listener the client reports to directly; it also receives the
// results of asynchronous browses, on a browse worker's thread.
class CloudManagerDelegate : public CloudManagerListener {
 public:
  virtual void OnBrowseResult(const BrowseResult& /*result*/) {}
};

}  // namespace LURNA
