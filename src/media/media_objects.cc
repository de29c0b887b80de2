/*
 * Writes the records of the library's object tree as JSON and translates two sets of codes: status
 * numbers to and from texts, and class ids to UPnP class texts. The records check nothing
 * themselves; ToJson takes the fields as they stand. FileObject sends its status through the text
 * table on the way out, and MediaItem nests the JSON of the files and images it shares.
 */
#include "media/media_objects.h"

#include <array>
#include <utility>

namespace LURNA {
namespace {

// The position is the numeric value of FileObjectStatus, so the order must match the enum: "ready"
// at index 3 is kFileObjectReady. A new status needs an entry in both places.
constexpr std::array<const char*, 8> kStatusTexts = {"invalid", "imported", "searching", "ready",
                                                     "unknown", "missing",  "deleted",   "disconnected"};

void SetIfNotEmpty(JsonObject& json, const char* key, const std::string& value) {
  if (!value.empty()) json.SetString(key, value);
}

std::map<int, std::string> BuildUpnpClasses() {
  // Later pairs with an id already present are ignored: 5 keeps audioItem.
  static const std::pair<int, const char*> kPairs[] = {
      {0, "object.container"},
      {1, "object.item"},
      {2, "object.container.album.musicAlbum"},
      {3, "object.container.person.musicArtist"},
      {4, "object.container.genre.musicGenre"},
      {5, "object.item.audioItem"},
      {14, "object.container.album.videoAlbum"},
      {7, "object.item.videoItem"},
      {10, "object.container.genre.videoGenre"},
      {8, "object.item.imageItem"},
      {9, "object.item.imageItem.photo"},
      {11, "object.container.album.photoAlbum"},
      {5, "object.item.audioItem.musicTrack"},
      {15, "object.container.playlistContainer"},
  };
  std::map<int, std::string> classes;
  // emplace refuses an id that is already there, so the order of the pairs matters: the 14 pairs
  // give 13 entries, and "object.item.audioItem.musicTrack" is dropped.
  for (const auto& [id, text] : kPairs) classes.emplace(id, text);
  return classes;
}

}  // namespace

// Built during this file's dynamic initialisation; a static initialiser in another file must not
// call GetUpnpClass, as the map may not exist yet.
const std::map<int, std::string> kUpnpClasses = BuildUpnpClasses();

std::string FileObjectStatusText(int status) {
  // The range is tested while the value is still signed; -1 cast to size_t would be a huge index.
  if (status < 0 || status >= static_cast<int>(kStatusTexts.size())) return "";
  return kStatusTexts[static_cast<size_t>(status)];
}

int ParseFileObjectStatus(const std::string& text) {
  for (size_t i = 0; i < kStatusTexts.size(); ++i) {
    if (text == kStatusTexts[i]) return static_cast<int>(i);
  }
  // Unknown text and "invalid" give the same value, so a status of 9, written as "", is parsed
  // back as 0.
  return kFileObjectInvalid;
}

std::string GetUpnpClass(int class_id) {
  // find leaves the map as it is, so asking for an unknown id adds no entry.
  auto it = kUpnpClasses.find(class_id);
  return it == kUpnpClasses.end() ? "" : it->second;
}

// In each initialiser the name outside the parentheses is the member and the one inside is the
// parameter, even where both are spelled alike. update_time stays empty and is therefore missing
// from the JSON until someone sets it.
MediaObject::MediaObject(int id, int parentId, const std::string& title, int classId, int objectId)
    : id(id), parent_id(parentId), class_id(classId), object_id(objectId), title(title) {}

JsonObject MediaObject::ToJson() const {
  JsonObject json;
  json.SetInt("id", id);
  json.SetInt("parent_id", parent_id);
  json.SetInt("class_id", class_id);
  json.SetInt("object_id", object_id);
  SetIfNotEmpty(json, "title", title);
  SetIfNotEmpty(json, "update_time", update_time);
  return json;
}

std::string MediaObject::ToString() const { return ToJson().ToJsonString(); }

// filepath, modification_time, status and update_time are written even when empty, so a reader
// meets "" there and not a missing member. A status outside 0-7 also shows as "".
JsonObject FileObject::ToJson() const {
  JsonObject json;
  json.SetInt("id", id);
  json.SetInt("parent_id", parent_id);
  json.SetInt("class_id", class_id);
  SetIfNotEmpty(json, "dvdid", dvdid);
  json.SetInt64("filesize", filesize);
  json.SetString("filepath", filepath);
  json.SetString("modification_time", modification_time);
  SetIfNotEmpty(json, "opensubtitle_hash", opensubtitle_hash);
  SetIfNotEmpty(json, "puid", puid);
  SetIfNotEmpty(json, "luhash", luhash);
  json.SetString("status", FileObjectStatusText(status));
  json.SetString("update_time", update_time);
  return json;
}

std::string FileObject::ToString() const { return ToJson().ToJsonString(); }

JsonObject ObjectMeta::ToJson() const {
  JsonObject json;
  json.SetInt("object_id", object_id);
  json.SetInt("meta_id", meta_id);
  json.SetBool("active", active);
  // Written even when empty, unlike the update_time of MediaObject.
  json.SetString("update_time", update_time);
  return json;
}

JsonObject AlbumMeta::ToJson() const {
  JsonObject json;
  json.SetInt("album_id", album_id);
  json.SetInt("meta_id", meta_id);
  return json;
}

JsonObject ImageInfo::ToJson() const {
  JsonObject json;
  json.SetInt("id", id);
  json.SetInt("image_id", image_id);
  json.SetString("path", path);
  json.SetString("source", source);
  json.SetString("type", type);
  json.SetInt("width", width);
  json.SetInt("height", height);
  SetIfNotEmpty(json, "update_time", update_time);
  return json;
}

// Only update_time depends on its content; the other texts appear even when empty.
JsonObject ImageCacheInfo::ToJson() const {
  JsonObject json;
  json.SetInt("id", id);
  json.SetString("source", source);
  json.SetString("type", type);
  json.SetString("cache", cache);
  json.SetInt("download_id", download_id);
  json.SetString("download_date", download_date);
  SetIfNotEmpty(json, "update_time", update_time);
  return json;
}

JsonObject MediaItem::ToJson() const {
  JsonObject json;
  json.SetInt("id", id);
  json.SetInt("media_id", media_id);
  json.SetInt("meta_id", meta_id);
  json.SetBool("cloud_enabled", cloud_enabled);
  json.SetString("status", status);
  json.SetString("type", type);
  json.SetString("description", description);
  json.SetString("play_date", play_date);
  json.SetInt("play_count", play_count);
  JsonArray file_list;
  for (const auto& file : files) {
    // Null entries are skipped, so the array can be shorter than the vector and positions need not
    // agree.
    if (file) file_list.Add(file->ToJson());
  }
  // Set once the list is complete, and also when it is empty, so the member is always there.
  json.Set("files", file_list);
  JsonArray image_list;
  // These are ImageCacheInfo records, so each object carries cache and download members, not the
  // path, width and height of an ImageInfo.
  for (const auto& image : images) {
    if (image) image_list.Add(image->ToJson());
  }
  json.Set("images", image_list);
  return json;
}

JsonObject GenreItem::ToJson() const {
  JsonObject json;
  json.SetInt("id", id);
  json.SetString("type", type);
  json.SetString("name", name);
  return json;
}

// The pair's key is itself a value here: key "a" with value "b" gives the members "key": "a" and
// "value": "b", not a member named "a".
JsonObject KeyValue::ToJson() const {
  JsonObject json;
  json.SetString("key", key);
  json.SetString("value", value);
  return json;
}

}  // namespace LURNA
