#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/shared_memory.h"

namespace LURNA {

// Reads of a shared segment, each done under the segment's internal lock so
// that it sees whole objects only. They throw what Boost.Interprocess throws.

// The names of the segment's objects in its index order; zero-length names
// are left out and counted in `zero_length`.
[[nodiscard]] std::vector<std::string> ListSegmentNames(platform::SharedSegment& segment,
                                                        size_t* zero_length = nullptr);
// The string stored under `key`; false when there is none.
bool ReadSharedString(platform::SharedSegment& segment, const std::string& key, std::string& value);
// Every string of the segment by name.
[[nodiscard]] std::map<std::string, std::string> ReadAllSharedStrings(platform::SharedSegment& segment);
// The int stored under `key`; false when there is none.
bool ReadSharedInt(platform::SharedSegment& segment, const std::string& key, int32_t& value);

}  // namespace LURNA
