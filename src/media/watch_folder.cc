/*
 * Converts a watch folder record to and from a JSON object whose member names match the record's
 * fields.
 */
#include "media/watch_folder.h"

namespace LURNA {

JsonObject WatchFolder::ToJson() const {
  JsonObject json;
  json.SetInt("id", id);
  json.SetString("path", path);
  json.SetString("scan_time", scan_time);
  json.SetString("status", status);
  json.SetString("type", type);
  json.SetInt("num_imported", num_imported);
  json.SetInt("num_queued", num_queued);
  json.SetInt("num_total", num_total);
  json.SetInt("num_unknown", num_unknown);
  if (!update_time.empty()) json.SetString("update_time", update_time);
  return json;
}

bool WatchFolder::FromJson(const JsonObject& json) {
  // Checked before anything is assigned, so a refused object cannot leave the record half
  // overwritten. The later reads ignore their results, as those members are optional.
  if (json.GetType("path") != JsonType::kString) return false;
  json.GetString("path", path);
  json.GetInt("id", id);
  json.GetString("scan_time", scan_time);
  json.GetString("status", status);
  json.GetString("type", type);
  json.GetInt("num_imported", num_imported);
  json.GetInt("num_queued", num_queued);
  json.GetInt("num_total", num_total);
  json.GetInt("num_unknown", num_unknown);
  return true;
}

}  // namespace LURNA
