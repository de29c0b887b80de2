#pragma once

#include <string>

namespace LURNA {

// The process-wide map from a file extension (with its '.', case-sensitive)
// to a MIME type. It starts empty; BuildMimeTypeMap fills it. Thread-safe.

// The type for the text from the path's last '.' to its end; "" when the map
// has no such entry or the path has no '.'.
[[nodiscard]] std::string GetMimeType(const std::string& path);

// Fills the map with the known types of text, image, audio, video and
// archive files.
void BuildMimeTypeMap();

}  // namespace LURNA
