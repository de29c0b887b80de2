#pragma once

#include <list>
#include <string>

#include "foundation/json.h"

namespace LURNA {

// A subtitle of a video: the cloud's description of it and, once there is
// a local file, its path, detected character set and UTF-8 version.
// A plain value, copied field by field; one thread owns a record at a time.
struct Subtitle {
  // False unless "id" and then "media_id" read as ints (a string of digits
  // counts); an "id" read before a missing "media_id" stays. The other
  // members are read when present.
  bool FromJson(const JsonObject& json);
  // "id", "media_id", "object_id", "path", "language", "preferred" always;
  // "osdb_id", "url", "date_created", "update_time", "encoding" when not
  // empty; "encoded_path" always.
  [[nodiscard]] JsonObject ToJson() const;

  // Detects the character set of the file at path (stored in lower case) and
  // sets encoded_path to a UTF-8 version: path itself for "utf-8", else a
  // converted copy in the cache folder "encoded". False, encoded_path
  // unchanged, when the file is missing, the set cannot be detected, is
  // "unknown-8bit", or the conversion fails. Logs each failure.
  bool EnsureUtf8();

  int id = 0;
  int media_id = 0;
  int object_id = 0;
  std::string osdb_id;
  std::string path;
  std::string language;
  std::string url;
  std::string date_created;
  std::string update_time;
  bool preferred = false;
  std::string encoding;
  std::string encoded_path;
};

// For a video file (by extension), appends a record for every regular file
// in its folder whose stem begins with the video's stem (case-sensitive) and
// whose extension is ".srt" in any case, in the folder's listing order:
// preferred when the stems are equal, EnsureUtf8 attempted (a failure is
// logged and the record kept). False, `out` untouched, for a file that is
// not a video or whose folder does not exist; otherwise whether `out` holds
// any record (earlier ones count).
bool FindSubtitleFiles(const std::string& media, std::list<Subtitle>& out);

// Downloads subtitle.url into `folder` under SubtitleDownloadName (a name
// of its own for every address) through the HTTP client's single-file
// download, then sets subtitle.path to it and attempts EnsureUtf8 (a failure
// only logged). A file already there under that name is taken without a
// request. False without a url, when `folder` is not a directory (no request
// then), or when the download fails. Blocks the calling thread.
bool DownloadSubtitle(Subtitle& subtitle, const std::string& folder);

}  // namespace LURNA
