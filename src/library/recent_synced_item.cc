/*
 * Builds the JSON form of one record, passing its three strings on even when empty.
 */
#include "library/recent_synced_item.h"

namespace LURNA {

JsonObject RecentSyncedItem::ToJson() const {
  JsonObject json;
  json.SetString("type", type);
  json.SetString("title", title);
  json.SetString("sync_time", sync_time);
  if (!extra.filename.empty()) json.Set("extra", extra.ToJson());
  return json;
}

}  // namespace LURNA
