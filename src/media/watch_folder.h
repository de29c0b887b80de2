#pragma once

#include <string>

#include "foundation/json.h"

namespace LURNA {

// The status texts of a watch folder, compared exactly.
struct WatchFolderStatus {
  static constexpr char kWatching[] = "WATCHING";          // added to the importer
  static constexpr char kCalculating[] = "CALCULATING";    // first scan, counting files
  static constexpr char kScanning[] = "SCANNING";          // a scan in progress
  static constexpr char kScanned[] = "SCANNED";            // a scan finished
  static constexpr char kDisconnected[] = "DISCONNECTED";  // a requested scan found no folder
  static constexpr char kDeleted[] = "DELETED";            // removed; not listed
};

// One watched folder with its status and counters.
//
// A plain value: copies are deep, nothing is locked; one thread owns a
// record at a time.
struct WatchFolder {
  WatchFolder() = default;

  // Every member in its fixed order; "update_time" only when not empty.
  [[nodiscard]] JsonObject ToJson() const;
  // False, with the record untouched, unless "path" is a string member;
  // other members except "update_time" are read when present and usable.
  bool FromJson(const JsonObject& json);

  int id = 0;  // row id; 0 when not stored
  std::string path;
  std::string scan_time = "0";  // decimal seconds since 1970; "0" = never scanned
  std::string status;           // a WatchFolderStatus text
  std::string type;
  int num_imported = 0;
  int num_queued = 0;
  int num_total = 0;
  int num_unknown = 0;
  std::string update_time;
};

}  // namespace LURNA
