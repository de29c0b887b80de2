/*
 * Recognises DVDs in two independent ways: IsDvdFolder asks the file system for the expected
 * files, while MatchDvdPath looks only at the text of a path. The latter runs through a table that
 * pairs each expression with the names of its groups.
 */
#include "media/dvd_paths.h"

#include <boost/regex.hpp>
#include <stdexcept>

#include "foundation/file_utils.h"
#include "foundation/log_escape.h"
#include "foundation/logger.h"

namespace LURNA {
namespace {

// Inside the brackets ".-_" is the range from "." to "_", which takes in
// "/": the title runs from the path's first "/" up to the last VIDEO_TS.
const VideoTsPatternMap& VideoTsPatterns() {
  // Built on the first call, so MatchDvdPath can use it even before kVideoTsPatterns is bound.
  static const VideoTsPatternMap patterns = {
      {R"re(/([\d\w ~:.-_\[\]\(\)]+)/VIDEO_TS/(([\d\w ~:.-_\[\]\(\)]+)\.(\w+)))re",
       {{1, "title"}, {2, "filename"}, {4, "extension"}}},
  };
  return patterns;
}

}  // namespace

const VideoTsPatternMap& kVideoTsPatterns = VideoTsPatterns();

bool IsDvdFolder(const std::string& folder) {
  const std::string video_ts = folder + "/VIDEO_TS";
  return IsValidDirectory(video_ts) && IsRegular(video_ts + "/VIDEO_TS.IFO") && IsRegular(video_ts + "/VTS_01_0.IFO") &&
         IsRegular(video_ts + "/VTS_01_1.VOB");
}

bool MatchDvdPath(const std::string& path, JsonObject& out) {
  if (path.empty()) return false;
  for (const auto& [expression, fields] : VideoTsPatterns()) {
    try {
      boost::smatch match;
      // Compiled inside the try, so a faulty expression is logged and the next one tried.
      if (!boost::regex_search(path, match, boost::regex(expression, boost::regex::perl))) continue;
      JsonObject result;
      result.SetString("type", "movie");
      // "/Movies/Alien/VIDEO_TS/VTS_01_1.VOB" gives title "Movies/Alien", filename "VTS_01_1.VOB"
      // and extension "VOB"; group 3, the name without its extension, is not used.
      for (const auto& [group, field] : fields) {
        if (static_cast<size_t>(group) < match.size()) result.SetString(field, match.str(group));
      }
      out = result;
      return true;
    } catch (const std::runtime_error& e) {
      LU_LOG(ERROR, "[MatchDvdPath] regular expression failed: %s", LogEscape(e.what()).c_str());
    }
  }
  return false;
}

}  // namespace LURNA
