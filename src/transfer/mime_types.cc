/*
 * Looks up MIME types by file extension in one shared map, which both functions reach through
 * Map() and use under its mutex. Until BuildMimeTypeMap has run, lookups find nothing and give "".
 */
#include "transfer/mime_types.h"

#include <map>
#include <mutex>

#include "foundation/no_destructor.h"

namespace LURNA {
namespace {

struct MimeTypeMap {
  std::mutex mutex;
  std::map<std::string, std::string> types;  // guarded by mutex
};

MimeTypeMap& Map() {
  // A function-local static is constructed once, on first use, even when several threads arrive
  // together.
  static NoDestructor<MimeTypeMap> map;
  return *map;
}

}  // namespace

std::string GetMimeType(const std::string& path) {
  // Searches the whole path, not just the file name: "a/b.tar.gz" looks up ".gz", while
  // "dir.d/file" looks up ".d/file" and finds nothing.
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos) return {};
  MimeTypeMap& map = Map();
  std::lock_guard lock(map.mutex);
  auto it = map.types.find(path.substr(dot));
  return it == map.types.end() ? std::string() : it->second;
}

void BuildMimeTypeMap() {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".txt", "text/plain"},
      {".pov", "text/plain"},
      {".inc", "text/plain"},
      {".sh", "text/plain"},
      {".rb", "text/plain"},
      {".erb", "text/plain"},
      {".h", "text/plain"},
      {".cpp", "text/plain"},
      {".c", "text/plain"},
      {".css", "text/css"},
      {".csv", "text/csv"},
      {".html", "text/html"},
      {".xml", "text/xml"},
      {".png", "image/png"},
      {".gif", "image/gif"},
      {".jpeg", "image/jpeg"},
      {".tiff", "image/tiff"},
      {".svg", "image/svg+xml"},
      {".tga", "image"},
      {".mp3", "audio/mp3"},
      {".mp4", "video/mp4"},
      {".mpg", "video/mpeg"},
      {".mpeg", "video/mpeg"},
      {".mov", "video/quicktime"},
      {".tex", "application/x-latex"},
      {".pdf", "application/pdf"},
      {".tar", "application/x-tar"},
      {".gz", "application/octet-stream"},
      {".zip", "application/zip"},
      {".js", "application/js"},
  };
  MimeTypeMap& map = Map();
  std::lock_guard lock(map.mutex);
  // Assigning through [] makes a repeated call harmless: the same keys get the same values again.
  for (const auto& [extension, type] : kTypes) map.types[extension] = type;
}

}  // namespace LURNA
