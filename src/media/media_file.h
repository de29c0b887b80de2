#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "foundation/json.h"

namespace LURNA {

// One row of the library's media_files table: a local media file with its
// size, luhash fingerprint, times and synchronisation flags.
//
// A plain value: copies are deep, nothing is locked; one thread owns a
// record at a time.
struct MediaFile {
  // Every field at its default: ids -1, texts empty, numbers 0, flags false.
  MediaFile() = default;
  // The record of an existing file: its path text exactly as passed, size,
  // luhash and last-write time (UTC); the ids stay -1.
  // Throws std::filesystem::filesystem_error when the size or the time
  // cannot be read; no record is made then.
  explicit MediaFile(const std::filesystem::path& file);

  // Members in their fixed order; "media_id", the optional texts and the
  // times and bytes of unset flags are left out (see the .cc).
  [[nodiscard]] JsonObject ToJson() const;
  // False, with the record untouched, unless "filepath" is a string member;
  // other members are read when present and usable by the getters.
  bool FromJson(const JsonObject& json);

  int id = -1;
  int media_id = -1;  // the cloud's media id; carried, never set here
  std::string filepath;
  int64_t filesize = 0;
  std::string luhash;
  std::string added_time;
  std::string modification_time;  // UTC "%Y-%m-%dT%H:%M:%SZ"
  bool synced = false;
  std::string synced_time;
  bool uploading = false;
  int64_t uploading_bytes = 0;
  bool uploaded = false;
  std::string uploaded_time;
  std::string update_time;
};

}  // namespace LURNA
