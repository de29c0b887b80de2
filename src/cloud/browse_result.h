#pragma once

#include <string>

#include "foundation/json.h"

namespace LURNA {

// The outcome of one library browse. `code` is 0 for success and 3 for a
// failure (set by the asynchronous browse); `response` holds the service's
// whole answer. A plain copyable value, not thread-safe.
struct BrowseResult {
  int request_id = 0;
  int code = 0;
  int total = 0;
  int count = 0;
  int start = 0;
  int limit = 0;
  JsonObject response;
};

// 0 "movie", 1 "tv", 2 "album", 3 "video", 4 "track", 5 "playlist", 6 "ALL";
// the empty text for any other value.
[[nodiscard]] std::string GetMediaTypeName(int mediaType);

}  // namespace LURNA
