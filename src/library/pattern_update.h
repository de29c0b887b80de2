#pragma once

#include <string>

namespace LURNA {

class HttpClient;

// One of the two pattern files and how its update is reported.
struct PatternFile {
  const char* name;     // "tv.patterns"
  const char* label;    // "TV", as in "TV Patterns are updated to revision: %d"
  int previous_level;   // log level of the "Previous revision" line
};

extern const PatternFile kTvPatternFile;
extern const PatternFile kMoviePatternFile;

// The "revision" of a pattern file, 0 when it has none; -1 (logged) when the
// file is missing or holds no JSON object.
[[nodiscard]] int ReadPatternRevision(const std::string& path);

// Downloads base_url + "/patterns/" + name into folder/name.tmp over https
// (5 s for the whole transfer). True when the file is there; a failure is
// logged. REQUIRES: base_url starts with "https://".
bool DownloadPatternFile(HttpClient& client, const std::string& base_url, const std::string& folder,
                         const PatternFile& file);

// Installs a downloaded folder/name.tmp: it must load completely as a
// pattern machine, and its revision must be greater than that of
// folder/name, which it then replaces (in one rename; the old file is kept
// as name.bak). Without a local file it becomes the local file. The
// temporary file is gone afterwards. True when the local file was replaced.
bool InstallDownloadedPatterns(const std::string& folder, const PatternFile& file);

}  // namespace LURNA
