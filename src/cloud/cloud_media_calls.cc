// CloudManager: the media-library, playback, social and pattern-file calls.

#include <iterator>

#include "LuNetwork/http_client.h"
#include "cloud/cloud_manager.h"
#include "cloud/record_list.h"
#include "cloud/subtitle.h"
#include "foundation/log_escape.h"
#include "foundation/logger.h"
#include "foundation/secret_mask.h"
#include "foundation/text_conversion.h"
#include "media/media_info.h"

namespace LURNA {

// Builds the cloud API requests for media, file URLs, profile data, feeds and subtitles, and
// reports the outcome mainly as kCloud codes. A call that needs the account fetches the token
// first and stops before anything is sent when there is none. Parameters then go into a query URL
// or a POST body, and an HTTP helper checks the answer before fields are copied to the caller.
// Calls tied to a profile get its id from BeginProfileCall or SaveProfileDataForActive. Browsing
// can also be handed to the worker queue, whose workers come back into BrowseMediaQuery.
std::string GetMediaTypeName(int mediaType) {
  static const char* const kNames[] = {"movie", "tv", "album", "video", "track", "playlist", "ALL"};
  // The bound follows the table, so a name added at the end is accepted without another change.
  // With seven names, 6 gives "ALL", while 7 and -1 give the empty text.
  if (mediaType < 0 || mediaType >= static_cast<int>(std::size(kNames))) return {};
  return kNames[mediaType];
}

int CloudManager::AddMedia(const MediaInfo& media, int& mediaId, std::string* refusal) {
  return AddMediaObject(media.ToJson(), mediaId, refusal);
}

// Folds every failure into -1, so a caller that must tell a missing login from a refusal has to
// use AddMedia instead.
int CloudManager::AddMediaAndGetId(const MediaInfo& media) {
  int media_id = -1;
  return AddMedia(media, media_id) == kCloudOk ? media_id : -1;
}

int CloudManager::AddAlbum(const std::vector<MediaInfo>& tracks) {
  std::vector<JsonObject> objects;
  objects.reserve(tracks.size());
  for (const MediaInfo& track : tracks) objects.push_back(track.ToJson());
  return AddAlbumObjects(objects);
}

// mediaId is written only on success. refusal is optional and is written only when the cloud
// answered with an error status other than the invalid token one; a failed request leaves it as it
// was.
int CloudManager::AddMediaObject(JsonObject media, int& mediaId, std::string* refusal) {
  const std::string token = GetToken();
  if (token.empty()) return kCloudNotLoggedIn;
  media.SetString("machine_id", MachineId());
  media.SetString("client_type", kClientType);
  media.SetString("client_version", kClientVersion);
  // A name that is not valid UTF-8 would make the whole text invalid JSON.
  const std::string body = "token=" + token + "&data=" + HttpClient::UrlEncode(ToValidUtf8(media.ToJsonString()));
  JsonObject answer;
  const int rc = HttpPostEnvelopeOrFail(GetApiUrl(kApiAddMedia), body, answer);
  if (rc == kCloudStatusError) {
    const std::string status = AnswerStatus(answer);
    // A token the cloud rejects is reported just like having no token, so the caller has one case
    // to handle for both. It returns before refusal is touched.
    if (status == kInvalidTokenStatus) return kCloudNotLoggedIn;
    if (refusal != nullptr) {
      std::string message;
      answer.GetString("errorMessage", message);
      *refusal = message.empty() ? status : status + ": " + message;
    }
  }
  if (rc != kCloudOk) return rc;
  int media_id = 0;
  // An accepted answer without an integer in "data" still counts as a failure, because the caller
  // would have no id to work with.
  if (!answer.GetInt("data", media_id)) return kCloudMissingData;
  mediaId = media_id;
  return kCloudOk;
}

// The login is checked before the list, so an empty album gives kCloudInvalidData only when a
// token exists. The machine id is read once, which gives all tracks of the album the same one.
int CloudManager::AddAlbumObjects(const std::vector<JsonObject>& tracks) {
  const std::string token = GetToken();
  if (token.empty()) return kCloudNotLoggedIn;
  if (tracks.empty()) return kCloudInvalidData;
  const std::string machine_id = MachineId();
  JsonArray list;
  for (JsonObject track : tracks) {
    track.SetString("machine_id", machine_id);
    list.Add(track);
  }
  JsonObject params;
  // The array travels as text inside the "data" field, not as a nested array. It is made valid
  // UTF-8 as a whole, which covers the names of all the tracks at once.
  params.SetString("data", ToValidUtf8(list.ToJsonString()));
  Json data;
  return HttpPostAndParse(GetApiUrl(kApiAddAlbum), BuildPostBody(token, params), data, "data");
}

// Hands back the whole answer, with the media still under its envelope, unlike
// GetCloudFileUrlData, which unpacks "data" first. On failure out is left alone.
int CloudManager::GetMediaJson(int mediaId, JsonObject& out) {
  const std::string token = GetToken();
  if (token.empty()) return kCloudNotLoggedIn;
  JsonObject params;
  params.SetInt("id", mediaId);
  JsonObject answer;
  const int rc = HttpGetEnvelope(BuildApiQueryUrl(kApiGetMedia, token, params), answer);
  if (rc == kCloudStatusError) {
    LU_LOG(ERROR, "[CloudManager] online api return error! %s", LogEscape(AnswerStatus(answer)).c_str());
  }
  if (rc != kCloudOk) return rc;
  out = answer;
  return kCloudOk;
}

// With async set, the result is the request id from QueueBrowse, or kCloudQueueFull, and out is
// not filled; the answer arrives later through the delegate. Without async the call blocks,
// returns a kCloud code and ignores delegate.
int CloudManager::BrowseMediaQuery(const JsonObject& params, BrowseResult& out, bool async,
                                   CloudManagerDelegate* delegate) {
  const std::string token = GetToken();
  if (token.empty()) return kCloudNotLoggedIn;
  // The token was checked above, so a caller without a login learns it at once instead of through
  // the delegate. A null delegate falls back to the one set on the manager.
  if (async) return QueueBrowse(params, delegate != nullptr ? delegate : delegate_.load());
  // Only the presence of "_deleted" counts here, not its value: setting it to false would still
  // browse the deleted media.
  const int api = params.HasKey("_deleted") ? kApiBrowseDeleted : kApiBrowseMedia;
  JsonObject answer;
  const int rc = HttpGetEnvelope(BuildApiQueryUrl(api, token, params), answer);
  if (rc == kCloudRequestFailed) {
    LU_LOG(ERROR, "[CloudManager] cannot send request to online api!");
    return rc;
  }
  if (rc == kCloudInvalidData) {
    LU_LOG(ERROR, "[CloudManager] invalid response data!");
    return rc;
  }
  // Stored before the status is examined, so that a refused query still shows the caller what the
  // cloud answered. The two failures above leave out untouched.
  out.response = answer;
  if (rc == kCloudStatusError) {
    LU_LOG(ERROR, "[CloudManager] online api return error! %s", LogEscape(AnswerStatus(answer)).c_str());
    return rc;
  }
  answer.GetInt("total", out.total);
  answer.GetInt("count", out.count);
  // start and limit describe the request, not the answer. The limit is preset to 100 for a request
  // that names none; one that asks for 25 reports 25.
  params.GetInt("start", out.start);
  out.limit = 100;
  params.GetInt("limit", out.limit);
  return kCloudOk;
}

int CloudManager::BrowseDeletedMedia(const JsonObject& params, BrowseResult& out, bool async,
                                     CloudManagerDelegate* delegate) {
  // The mark goes on a clone so that the caller's parameters can be reused for an ordinary browse.
  // In the async case QueueBrowse copies it along, and the worker then picks the deleted-media
  // endpoint by it.
  JsonObject deleted = params.Clone();
  deleted.SetBool("_deleted", true);
  return BrowseMediaQuery(deleted, out, async, delegate);
}

bool CloudManager::BrowseMedia(const std::string& type, int start, int limit) {
  const std::string token = GetToken();
  if (token.empty()) return false;
  JsonObject params;
  // An empty type and a start or limit of zero or less are left out of the query instead of being
  // sent as such. With start 0 and limit 50, only the limit is added.
  if (!type.empty()) params.SetString("type", type);
  if (start > 0) params.SetInt("start", start);
  if (limit > 0) params.SetInt("limit", limit);
  params.SetInt("recognized", 1);
  const std::string url = BuildApiQueryUrl(kApiBrowseMedia, token, params);
  // The query URL carries the token, so it must pass through MaskSecrets before it reaches the
  // log.
  LU_LOG(DEBUG, "[CloudManager] BrowseMedia, url: %s", LogEscape(MaskSecrets(url)).c_str());
  std::string body;
  return HttpGetBody(url, body) == kCloudOk;
}

bool CloudManager::GetMedia(int mediaId, MediaInfo& out) {
  const std::string token = GetToken();
  if (token.empty()) return false;
  JsonObject params;
  params.SetInt("id", mediaId);
  const std::string url = BuildApiQueryUrl(kApiGetMedia, token, params);
  LU_LOG(DEBUG, "[CloudManager] GetMedia url: %s", LogEscape(MaskSecrets(url)).c_str());
  std::string body;
  if (HttpGetBody(url, body) != kCloudOk) return false;
  return ParseMediaInfoFromResponse(body, out);
}

bool CloudManager::ParseMediaInfoFromResponse(const std::string& body, MediaInfo& /*out*/) {
  LU_LOG(DEBUG, "[CloudManager] ParseMediaInfoFromResponse buf: %s", LogEscape(MaskSecrets(body)).c_str());
  return true;
}

// On success the result is the saved media's id, not kCloudOk, so comparing it with kCloudOk does
// not tell whether the save worked.
int CloudManager::UpdateMedia(const JsonObject& media) {
  const std::string token = GetToken();
  if (token.empty()) return kCloudNotLoggedIn;
  const std::string url = GetApiUrl(kApiSaveMedia);
  const std::string body = "token=" + token + "&data=" + HttpClient::UrlEncode(media.ToJsonString());
  // The token is in the body here, not in the URL, which is why this URL is logged without
  // masking.
  LU_LOG(DEBUG, "[CloudManager] UpdateMedia, url: %s", LogEscape(url).c_str());
  JsonObject answer;
  const int rc = HttpPostEnvelope(url, body, answer);
  if (rc != kCloudOk) return rc;
  int media_id = -1;
  // A negative id is treated like a missing one; id 0 is accepted and returned.
  if (!answer.GetInt("data", media_id) || media_id < 0) return kCloudMissingData;
  return media_id;
}

int CloudManager::DeleteMedia(int id) {
  const std::string token = GetToken();
  if (token.empty()) return kCloudNotLoggedIn;
  JsonObject params;
  params.SetInt("id", id);
  Json data;
  return HttpPostAndParse(GetApiUrl(kApiDeleteMedia), BuildPostBody(token, params), data, "data");
}

int CloudManager::DeleteFile(int id) {
  const std::string token = GetToken();
  if (token.empty()) return kCloudNotLoggedIn;
  JsonObject params;
  params.SetInt("id", id);
  Json data;
  return HttpPostAndParse(GetApiUrl(kApiDeleteFile), BuildPostBody(token, params), data, "data");
}

// Unpacks the "data" object for both URL lookups below. An accepted answer without that object
// gives kCloudMissingData, and out changes only on success.
int CloudManager::GetCloudFileUrlData(int id, const std::string& type, JsonObject& out) {
  const std::string token = GetToken();
  if (token.empty()) return kCloudNotLoggedIn;
  JsonObject params;
  params.SetInt("id", id);
  params.SetString("type", type);
  JsonObject answer;
  const int rc = HttpGetEnvelope(BuildApiQueryUrl(kApiGetCloudFileUrl, token, params), answer);
  if (rc == kCloudStatusError) {
    LU_LOG(ERROR, "[CloudManager] online api return error! %s", LogEscape(AnswerStatus(answer)).c_str());
  }
  if (rc != kCloudOk) return rc;
  JsonObject data;
  if (!answer.GetObject("data", data)) {
    LU_LOG(ERROR, "[CloudManager] no data!");
    return kCloudMissingData;
  }
  out = data;
  return kCloudOk;
}

// The id is checked before the login, so a bad id gives kCloudInvalidData even when nobody is
// logged in.
int CloudManager::GetCloudFileUrl(int id, int quality, std::string& url) {
  if (id < 1) return kCloudInvalidData;
  static const char* const kQualities[] = {"high_quality", "low_quality", "m3u8"};
  // The quality is an index into the table: 0 asks for "high_quality" and 2 for "m3u8". A number
  // outside 0 to 2 is not refused but sends an empty type.
  const std::string type = quality >= 0 && quality < 3 ? kQualities[quality] : "";
  JsonObject data;
  const int rc = GetCloudFileUrlData(id, type, data);
  if (rc != kCloudOk) return rc;
  // The type is tested before reading, so a "url" that is null or a number is reported as missing
  // data and the caller's url stays unchanged.
  if (data.GetType("url") != JsonType::kString) return kCloudMissingData;
  url = data["url"].AsString();
  return kCloudOk;
}

int CloudManager::GetCloudFileUrlsData(int id, JsonObject& out) { return GetCloudFileUrlData(id, "", out); }

// Fetches the variants in one request. A variant the answer lacks is no error, so kCloudOk does
// not promise that any of the four texts was filled.
int CloudManager::GetCloudFileUrls(int id, std::string& hq, std::string& lq, std::string& hls, std::string& track) {
  if (id < 1) return kCloudInvalidData;
  JsonObject data;
  const int rc = GetCloudFileUrlsData(id, data);
  if (rc != kCloudOk) return rc;
  data.GetString("HQ", hq);
  data.GetString("LQ", lq);
  data.GetString("HLS", hls);
  data.GetString("track", track);
  return kCloudOk;
}

int CloudManager::SaveProfileData(const JsonObject& fields) {
  const std::string token = GetToken();
  if (token.empty()) return kCloudNotLoggedIn;
  Json data;
  return HttpPostAndParse(GetApiUrl(kApiProfileData), BuildPostBody(token, fields), data, "data");
}

// The profile is checked here and the token only later in SaveProfileData, so with neither present
// the result is kCloudNoActiveProfile. BeginProfileCall checks them the other way round.
int CloudManager::SaveProfileDataForActive(int libraryId, JsonObject fields) {
  const int profile_id = ActiveProfileId();
  if (profile_id <= 0) return kCloudNoActiveProfile;
  fields.SetInt("profile_id", profile_id);
  fields.SetInt("library_id", libraryId);
  return SaveProfileData(fields);
}

// The "type" field tells the cloud which kind of profile update this is, since playhead, played
// and rating updates share one endpoint. The position is sent exactly as given.
int CloudManager::UpdatePlayhead(int libraryId, int position) {
  JsonObject fields;
  fields.SetString("type", "playhead_update");
  fields.SetInt("playhead_position", position);
  return SaveProfileDataForActive(libraryId, fields);
}

int CloudManager::MarkPlayed(int libraryId) {
  JsonObject fields;
  fields.SetString("type", "played");
  return SaveProfileDataForActive(libraryId, fields);
}

int CloudManager::SaveRating(int libraryId, double rating) {
  JsonObject fields;
  fields.SetString("type", "rating");
  fields.SetDouble("rating", rating);
  return SaveProfileDataForActive(libraryId, fields);
}

// Starts a call that needs both a login and a profile. The token is tested first, and it may
// already be filled when kCloudNoActiveProfile is returned; params gains profile_id only on
// success.
int CloudManager::BeginProfileCall(std::string& token, JsonObject& params) const {
  token = GetToken();
  if (token.empty()) return kCloudNotLoggedIn;
  const int profile_id = ActiveProfileId();
  if (profile_id <= 0) return kCloudNoActiveProfile;
  params.SetInt("profile_id", profile_id);
  return kCloudOk;
}

int CloudManager::GetFeed(const std::string& type, int parentId, const std::string& since) {
  std::string token;
  JsonObject params;
  if (const int rc = BeginProfileCall(token, params); rc != kCloudOk) return rc;
  params.SetString("type", type);
  params.SetInt("parent_id", parentId);
  params.SetString("since", since);
  JsonObject answer;
  const int rc = HttpGetEnvelope(BuildApiQueryUrl(kApiGetFeed, token, params), answer);
  if (rc != kCloudOk) return rc;
  // The data itself is not handed back; the result only tells whether an object arrived. An array
  // here counts as missing data, whereas GetFeedList reads an array from the same endpoint.
  return answer.GetType("data") == JsonType::kObject ? kCloudOk : kCloudMissingData;
}

int CloudManager::GetFeedList(JsonArray& out, const std::string& since) {
  std::string token;
  JsonObject params;
  if (const int rc = BeginProfileCall(token, params); rc != kCloudOk) return rc;
  params.SetString("since", since);
  return HttpGetAndParse(BuildApiQueryUrl(kApiGetFeed, token, params), out, "data");
}

int CloudManager::SaveActivity(int libraryId, const std::string& externalId, const std::string& externalSource,
                               const std::string& externalData) {
  std::string token;
  JsonObject params;
  if (const int rc = BeginProfileCall(token, params); rc != kCloudOk) return rc;
  params.SetInt("library_id", libraryId);
  params.SetString("external_id", externalId);
  params.SetString("external_source", externalSource);
  params.SetString("external_data", externalData);
  Json data;
  return HttpPostAndParse(GetApiUrl(kApiSaveActivity), BuildPostBody(token, params), data, "data");
}

int CloudManager::GetPatterns(const std::string& kind, JsonObject& out) {
  // kind becomes part of the path, so only the two known words are let through: "tv" yields
  // /patterns/tv.patterns under the web base URL. This request carries no token and works without
  // a login.
  if (kind != "movies" && kind != "tv") return kCloudInvalidData;
  const std::string url = GetWebBaseUrl() + "/patterns/" + kind + ".patterns";
  return HttpGetAndParse(url, out, "data");
}

// Appends to out without clearing it, so entries from an earlier call stay in front of the new
// ones.
int CloudManager::GetSubtitles(int mediaId, const std::string& language, std::list<Subtitle>& out) {
  const std::string token = GetToken();
  if (token.empty()) return kCloudNotLoggedIn;
  JsonObject params;
  params.SetInt("mediaId", mediaId);
  params.SetString("language", language);
  Json data;
  const int rc = HttpGetAndParse(BuildApiQueryUrl(kApiGetSubtitles, token, params), data, "data");
  if (rc != kCloudOk) return rc;
  // The cloud may answer with a list or with one bare object, and both are accepted. Data of
  // another kind adds nothing and still gives kCloudOk, so an empty list is not a sign of failure.
  if (data.IsArray()) {
    for (auto& subtitle : ReadValidRecords<Subtitle>(JsonArray(data))) out.push_back(std::move(subtitle));
  } else if (data.IsObject()) {
    Subtitle subtitle;
    if (subtitle.FromJson(JsonObject(data))) out.push_back(std::move(subtitle));
  }
  return kCloudOk;
}

}  // namespace LURNA
