#pragma once

#include <string>

#include "foundation/json.h"
#include "media/media_info.h"

namespace LURNA {

// One entry of the library's list of what it described to the cloud.
// A plain value.
struct RecentSyncedItem {
  std::string type;       // "movie" or "tv" for a video, "album" for an album
  std::string title;      // the video's title or the album's name
  std::string sync_time;  // UTC "%Y-%m-%dT%H:%M:%SZ"
  MediaInfo extra;        // the video's description; defaults for an album

  // "type", "title", "sync_time", then "extra" only when the description
  // names a file.
  [[nodiscard]] JsonObject ToJson() const;
};

}  // namespace LURNA
