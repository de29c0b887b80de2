/*
 * Converts account records to and from JSON. AccountInfo is the outermost record and holds the
 * storage figures and a list of profiles, each with a linked external account; writing goes down
 * through the ToJson of every level. FromJson fills the members first and judges them afterwards,
 * so a record may have changed even when the result is false.
 */
#include "cloud/account_records.h"

#include "cloud/record_list.h"

namespace LURNA {

bool ExternalAccountInfo::FromJson(const JsonObject& json) {
  json.GetString("id", id);
  json.GetString("url", url);
  json.GetString("image", image);
  json.GetString("accessToken", access_token);
  // The id alone makes a linked account usable; the other members may be empty.
  return !id.empty();
}

JsonObject ExternalAccountInfo::ToJson() const {
  JsonObject json;
  json.SetString("id", id);
  json.SetString("url", url);
  json.SetString("image", image);
  json.SetString("accessToken", access_token);
  return json;
}

bool ProfileInfo::FromJson(const JsonObject& json) {
  json.GetInt("id", id);
  json.GetInt("account_id", account_id);
  json.GetString("name", name);
  json.GetInt("status", status);
  json.GetString("created_at", created_at);
  json.GetString("modified_at", modified_at);
  JsonObject linked;
  JsonObject facebook;
  // Both levels must be present before `external` is touched. The result of its FromJson is
  // ignored, so a profile without a usable linked account can still be valid.
  if (json.GetObject("external", linked) && linked.GetObject("facebook", facebook)) {
    external.FromJson(facebook);
  }
  return id > 0 && !name.empty();
}

JsonObject ProfileInfo::ToJson() const {
  JsonObject json;
  json.SetInt("id", id);
  json.SetInt("account_id", account_id);
  json.SetString("name", name);
  json.SetInt("status", status);
  json.SetString("created_at", created_at);
  json.SetString("modified_at", modified_at);
  JsonObject linked;
  linked.Set("facebook", external.ToJson());
  json.Set("external", linked);
  return json;
}

// Compares the linked account member by member too. A member added to either record must be added
// here, or changes to it go unnoticed.
bool ProfileInfo::operator==(const ProfileInfo& other) const {
  return id == other.id && account_id == other.account_id && name == other.name && status == other.status &&
         created_at == other.created_at && modified_at == other.modified_at && external.id == other.external.id &&
         external.url == other.external.url && external.image == other.external.image &&
         external.access_token == other.external.access_token;
}

CloudSpaceInfo::CloudSpaceInfo(const JsonObject& json) { FromJson(json); }

bool CloudSpaceInfo::FromJson(const JsonObject& json) {
  json.GetInt64("music", music);
  json.GetInt64("tv", tv);
  json.GetInt64("movies", movies);
  json.GetInt64("capacity", capacity);
  // No figure is required, so reading never reports a failure.
  return true;
}

JsonObject CloudSpaceInfo::ToJson() const {
  JsonObject json;
  json.SetInt64("music", music);
  json.SetInt64("tv", tv);
  json.SetInt64("movies", movies);
  json.SetInt64("capacity", capacity);
  return json;
}

// The verdict of FromJson is dropped here; a caller that needs it must call FromJson itself.
AccountInfo::AccountInfo(const JsonObject& json) { FromJson(json); }

bool AccountInfo::FromJson(const JsonObject& json) {
  json.GetInt("id", id);
  json.GetString("email", email);
  json.GetString("username", username);
  json.GetString("account_type", account_type);
  json.GetString("token", token);
  JsonObject space;
  if (json.GetObject("cloud_space", space)) cloud_space.FromJson(space);
  JsonArray list;
  // The list is replaced as a whole, and only when the key is present. The account's own validity
  // does not depend on how many profiles were read.
  if (json.GetArray("profiles", list)) profiles = ReadValidRecords<ProfileInfo>(list);
  return id > 0 && !email.empty();
}

JsonObject AccountInfo::ToJson() const {
  JsonObject json;
  json.SetInt("id", id);
  json.SetString("username", username);
  json.SetString("email", email);
  json.SetString("account_type", account_type);
  json.SetString("token", token);
  json.Set("cloudspace", cloud_space.ToJson());
  JsonArray list;
  for (const ProfileInfo& profile : profiles) list.Add(profile.ToJson());
  json.Set("profiles", list);
  return json;
}

}  // namespace LURNA
