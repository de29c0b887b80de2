#pragma once

#include <system_error>

#include "platform/regular_file.h"

namespace LURNA {

// Where an upload's bytes come from: the file its owner checked before the
// upload was queued. The transfer side sends only what Open gives, and
// knows nothing of how the file was checked.
//
// Thread-safe: Open may be called from any thread, more than once (each
// attempt opens anew).
class UploadSource {
 public:
  virtual ~UploadSource() = default;

  // The checked file, open at its start; a closed file and `ec` when it
  // cannot be opened, or is no longer the file that was checked.
  [[nodiscard]] virtual platform::RegularFile Open(std::error_code& ec) const = 0;
};

}  // namespace LURNA
