/*
 * Produces subtitle records whose text can be read as UTF-8 from a local file. A record starts
 * from the cloud's JSON or from a scan of the video's folder, and a download gives a record with
 * an address its file. Scan and download both set path first and then run EnsureUtf8, which reads
 * path and fills encoding and encoded_path. Both keep the record when that step fails, so code
 * that uses a record has to allow for an encoded_path that was not updated.
 */
#include "cloud/subtitle.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <filesystem>

#include "LuNetwork/http_client.h"
#include "cloud/charset_tools.h"
#include "cloud/subtitle_names.h"
#include "foundation/file_utils.h"
#include "foundation/log_escape.h"
#include "foundation/logger.h"
#include "foundation/secret_mask.h"
#include "media/media_file_types.h"

namespace fs = std::filesystem;

namespace LURNA {
namespace {

// The last component of a path: "/v/a.srt" gives "a.srt", and a path that ends in a slash gives an
// empty string.
std::string FileName(const std::string& path) { return fs::path(path).filename().string(); }

// The name up to its last '.'; the whole name when it has none.
std::string Stem(const std::string& name) { return name.substr(0, name.rfind('.')); }

}  // namespace

bool Subtitle::FromJson(const JsonObject& json) {
  if (!json.GetInt("id", id) || !json.GetInt("media_id", media_id)) return false;
  // The results are ignored from here on, because a record with both ids is valid whatever else it
  // lacks.
  json.GetInt("object_id", object_id);
  json.GetString("path", path);
  json.GetString("language", language);
  json.GetString("osdb_id", osdb_id);
  json.GetString("date_created", date_created);
  json.GetString("update_time", update_time);
  json.GetString("url", url);
  json.GetBool("preferred", preferred);
  json.GetString("encoding", encoding);
  json.GetString("encoded_path", encoded_path);
  return true;
}

JsonObject Subtitle::ToJson() const {
  JsonObject json;
  json.SetInt("id", id);
  json.SetInt("media_id", media_id);
  json.SetInt("object_id", object_id);
  json.SetString("path", path);
  json.SetString("language", language);
  json.SetBool("preferred", preferred);
  // Each pair refers to its member instead of copying it, so the loop tests and writes the
  // record's own strings.
  for (const auto& [key, value] : {std::pair<const char*, const std::string&>{"osdb_id", osdb_id},
                                   {"url", url},
                                   {"date_created", date_created},
                                   {"update_time", update_time},
                                   {"encoding", encoding}}) {
    if (!value.empty()) json.SetString(key, value);
  }
  json.SetString("encoded_path", encoded_path);
  return json;
}

bool Subtitle::EnsureUtf8() {
  std::string detected;
  if (!Exists(path) || !DetectFileEncoding(path, detected)) {
    LU_LOG(ERROR, "Unable to find encoding for: '%s'", LogEscape(FileName(path)).c_str());
    return false;
  }
  // Lower case lets the comparisons below match "UTF-8" as well as "utf-8". The set is stored
  // before the outcome is known, so it stays in the record even when the conversion fails. Any
  // other name, "us-ascii" included, goes on to the conversion.
  encoding = boost::algorithm::to_lower_copy(detected);
  if (encoding == "utf-8") {
    encoded_path = path;
    return true;
  }
  if (encoding == "unknown-8bit") {
    LU_LOG(ERROR, "Conversion from [unknown-8bit] unsupported: '%s'", LogEscape(path).c_str());
    return false;
  }
  // The result goes to a local first, so that a failed conversion cannot disturb encoded_path.
  std::string converted;
  if (!ConvertFileEncoding(encoding, "utf-8", path, converted)) {
    LU_LOG(ERROR, "Unable to convert file: '%s'", LogEscape(path).c_str());
    return false;
  }
  encoded_path = converted;
  return true;
}

bool FindSubtitleFiles(const std::string& media, std::list<Subtitle>& out) {
  if (!IsVideoFile(media)) return false;
  const std::string parent = fs::path(media).parent_path().string();
  // A bare "film.mkv" has no parent path, and an empty path cannot be listed, so the current
  // folder stands in.
  const std::string folder = parent.empty() ? std::string(".") : parent;
  if (!Exists(folder)) return false;
  const std::string media_stem = Stem(FileName(media));
  std::error_code ec;
  // The error_code overloads report a failure through ec instead of throwing. An error ends the
  // loop, and the records found before it stay in the list.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().string();
    const std::string name = it->path().filename().string();
    const std::string stem = Stem(name);
    // For "film.mkv" this accepts "film.srt", which becomes preferred, and "film.en.srt", but also
    // "film2.srt", since only the beginning of the stem is compared.
    if (!IsRegular(entry) || !stem.starts_with(media_stem)) continue;
    if (boost::algorithm::to_lower_copy(GetFileExtension(name)) != ".srt") continue;
    LU_LOG(VERBOSE, "Find subtitle file: '%s'", LogEscape(name).c_str());
    Subtitle subtitle;
    subtitle.path = entry;
    subtitle.preferred = stem == media_stem;
    if (!subtitle.EnsureUtf8()) LU_LOG(WARN, "Unable convert subtitle encoding: %s", LogEscape(entry).c_str());
    out.push_back(std::move(subtitle));
  }
  if (ec) LU_LOG(ERROR, "[Subtitle] cannot list %s: %s", LogEscape(folder).c_str(), LogEscape(ec.message()).c_str());
  return !out.empty();
}

bool DownloadSubtitle(Subtitle& subtitle, const std::string& folder) {
  if (subtitle.url.empty() || !IsValidDirectory(folder)) return false;
  DownloadTask task;
  task.iUrl = subtitle.url;
  task.iFileName = SubtitleDownloadName(subtitle.url);
  task.iDirectory = folder;
  task.iForce = true;
  task.iReuseCached = true;
  HttpClient client;
  if (client.DownloadBlock(task) != HttpClient::kDownloadDone) {
    LU_LOG(ERROR, "ERROR: cannot download subtitle from url: %s", LogEscape(MaskSecrets(subtitle.url)).c_str());
    return false;
  }
  const std::string file = folder + "/" + task.iFileName;
  if (!Exists(file)) {
    LU_LOG(ERROR, "ERROR: download failed! file: %s doesn't exist!", LogEscape(file).c_str());
    return false;
  }
  // The path changes only after the file has been seen on disk, so a failed download leaves the
  // record as it was.
  subtitle.path = file;
  if (!subtitle.EnsureUtf8()) LU_LOG(WARN, "Cannot convert subtitle encoding!");
  return true;
}

}  // namespace LURNA
