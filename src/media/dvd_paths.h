#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "foundation/json.h"

namespace LURNA {

// DVD folders and paths inside a VIDEO_TS folder.

// Regular expression (Perl syntax) to its (group number, field name) pairs.
// Built before main and never changed; any thread may read it.
using VideoTsPatternMap = std::map<std::string, std::vector<std::pair<int, std::string>>>;
extern const VideoTsPatternMap& kVideoTsPatterns;

// Whether `folder` holds a folder "VIDEO_TS" with the regular files
// "VIDEO_TS.IFO", "VTS_01_0.IFO" and "VTS_01_1.VOB" (names as the file
// system compares them). Thread-safe.
[[nodiscard]] bool IsDvdFolder(const std::string& folder);

// Searches the expressions of kVideoTsPatterns in key order in `path` (with
// "/" separators). On the first match, `out` becomes a new object with
// "type" = "movie" and the fields of the matched groups ("title",
// "filename", "extension"), and the result is true; otherwise `out` is
// unchanged. Thread-safe for distinct `out` objects.
bool MatchDvdPath(const std::string& path, JsonObject& out);

}  // namespace LURNA
