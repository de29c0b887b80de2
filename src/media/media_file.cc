/*
 * Builds a file record from the file system and converts it to and from JSON. The constructor
 * gathers size, fingerprint and write time; ToJson and FromJson share the same keys, so one can
 * read what the other wrote. Some members are written only when set or when their flag is true.
 */
#include "media/media_file.h"

#include <chrono>

#include "foundation/quick_file_hash.h"
#include "foundation/time_utils.h"

namespace fs = std::filesystem;

namespace LURNA {
namespace {

// Throws the file-system error of the query, as the size query does.
int64_t LastWriteSeconds(const fs::path& file) {
  // The epoch of file_clock is left to the implementation; to_sys converts to Unix time.
  auto system_time = std::chrono::file_clock::to_sys(fs::last_write_time(file));
  // floor rounds towards the past, also before 1970: -0.5 s becomes -1, where duration_cast would
  // give 0.
  return std::chrono::floor<std::chrono::seconds>(system_time).time_since_epoch().count();
}

}  // namespace

// Members initialise in declaration order, so the size query throws for a missing file before any
// hashing starts.
MediaFile::MediaFile(const fs::path& file)
    : filepath(file.string()),
      filesize(static_cast<int64_t>(fs::file_size(file))),
      luhash(QuickFileHash(file.string())),
      modification_time(FormatUtcTime(LastWriteSeconds(file))) {}

JsonObject MediaFile::ToJson() const {
  JsonObject json;
  json.SetInt("id", id);
  if (media_id > 0) json.SetInt("media_id", media_id);
  json.SetString("filepath", filepath);
  json.SetInt64("filesize", filesize);
  if (!luhash.empty()) json.SetString("luhash", luhash);
  if (!added_time.empty()) json.SetString("added_time", added_time);
  if (!modification_time.empty()) json.SetString("modification_time", modification_time);
  json.SetBool("synced", synced);
  // A time held while its flag is false is not written and so is lost in a round trip.
  if (synced) json.SetString("synced_time", synced_time);
  json.SetBool("uploading", uploading);
  if (uploading) json.SetInt64("uploading_bytes", uploading_bytes);
  json.SetBool("uploaded", uploaded);
  if (uploaded) json.SetString("uploaded_time", uploaded_time);
  if (!update_time.empty()) json.SetString("update_time", update_time);
  return json;
}

bool MediaFile::FromJson(const JsonObject& json) {
  // Checked before the record is changed; the getter results below are ignored, so no other member
  // is required.
  if (json.GetType("filepath") != JsonType::kString) return false;
  json.GetString("filepath", filepath);
  json.GetInt("id", id);
  json.GetInt("media_id", media_id);
  json.GetInt64("filesize", filesize);
  json.GetString("luhash", luhash);
  json.GetString("added_time", added_time);
  json.GetString("modification_time", modification_time);
  json.GetBool("synced", synced);
  json.GetString("synced_time", synced_time);
  json.GetBool("uploading", uploading);
  json.GetInt64("uploading_bytes", uploading_bytes);
  json.GetBool("uploaded", uploaded);
  json.GetString("uploaded_time", uploaded_time);
  json.GetString("update_time", update_time);
  return true;
}

}  // namespace LURNA
