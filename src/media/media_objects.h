#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/json.h"
#include "media/media_file.h"

namespace LURNA {

// The object tree of a media library in the manner of a content directory:
// nodes with a parent and a UPnP class, files as objects, media items with
// their files and images. Plain copyable values, nothing locked: one thread
// owns a record at a time. Every ToJson returns a new object whose members
// follow the order of the record's fields below; "not empty" marks members
// written only when their text is not empty.

// State of a FileObject, written as its text.
enum FileObjectStatus : int {
  kFileObjectInvalid = 0,
  kFileObjectImported = 1,
  kFileObjectSearching = 2,
  kFileObjectReady = 3,
  kFileObjectUnknown = 4,
  kFileObjectMissing = 5,
  kFileObjectDeleted = 6,
  kFileObjectDisconnected = 7,
};

// "invalid" ... "disconnected"; "" for a value outside 0-7.
[[nodiscard]] std::string FileObjectStatusText(int status);
// The exact (case-sensitive) text's value; 0 for any other text.
[[nodiscard]] int ParseFileObjectStatus(const std::string& text);

// Class id to UPnP class text; ids 6, 12 and 13 have none.
extern const std::map<int, std::string> kUpnpClasses;
// "" for an id the map lacks.
[[nodiscard]] std::string GetUpnpClass(int class_id);

struct MediaObject {
  MediaObject() = default;
  MediaObject(int id, int parentId, const std::string& title, int classId, int objectId);

  // title and update_time: not empty.
  [[nodiscard]] JsonObject ToJson() const;
  // The compact JSON text of ToJson.
  [[nodiscard]] std::string ToString() const;
  [[nodiscard]] std::string GetUpnpClass() const { return ::LURNA::GetUpnpClass(class_id); }

  int id = -1;
  int parent_id = -1;
  int class_id = 0;
  int object_id = -1;
  std::string title;
  std::string update_time;
};

struct FileObject {
  // dvdid, opensubtitle_hash, puid, luhash: not empty; status as its text.
  [[nodiscard]] JsonObject ToJson() const;
  [[nodiscard]] std::string ToString() const;
  [[nodiscard]] std::string GetUpnpClass() const { return ::LURNA::GetUpnpClass(class_id); }
  bool operator==(const FileObject& other) const = default;

  int id = -1;
  int parent_id = -1;
  int class_id = 0;
  std::string dvdid;
  int64_t filesize = 0;
  std::string filepath;
  std::string modification_time;
  std::string opensubtitle_hash;
  std::string puid;
  std::string luhash;
  int status = kFileObjectInvalid;
  std::string update_time;
};

struct ObjectMeta {
  [[nodiscard]] JsonObject ToJson() const;

  int object_id = -1;
  int meta_id = 0;
  bool active = false;
  std::string update_time;
};

struct AlbumMeta {
  [[nodiscard]] JsonObject ToJson() const;

  int album_id = 0;
  int meta_id = 0;
};

struct ImageInfo {
  // update_time: not empty.
  [[nodiscard]] JsonObject ToJson() const;

  int id = -1;
  int image_id = 0;
  std::string path;
  std::string source;
  std::string type;
  int width = 0;
  int height = 0;
  std::string update_time;
};

struct ImageCacheInfo {
  // update_time: not empty.
  [[nodiscard]] JsonObject ToJson() const;

  int id = -1;
  std::string source;
  std::string type;
  std::string cache;
  int download_id = -1;
  std::string download_date;
  std::string update_time;
};

// A copy shares the files and images of its source.
struct MediaItem {
  // "files" and "images": arrays of the entries' JSON objects, in order.
  [[nodiscard]] JsonObject ToJson() const;

  int id = -1;
  int media_id = -1;
  int meta_id = -1;
  bool cloud_enabled = false;
  std::string status;
  std::string type;
  std::string description;
  std::string play_date;
  int play_count = 0;
  std::vector<std::shared_ptr<MediaFile>> files;
  std::vector<std::shared_ptr<ImageCacheInfo>> images;
};

struct GenreItem {
  [[nodiscard]] JsonObject ToJson() const;

  int id = -1;
  std::string type;
  std::string name;
};

struct KeyValue {
  [[nodiscard]] JsonObject ToJson() const;

  std::string key;
  std::string value;
};

}  // namespace LURNA
