#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/shared_memory.h"

namespace LURNA {

// Reads of a shared segment, each done under the segment's internal lock so
// that it sees whole objects only. They throw what Boost.Interprocess throws.

// The names of the segment's objects in its index order. Zero-length names
// are left out, each logged with `zero_length_warning` when one is given.
[[nodiscard]] std::vector<std::string> ListSegmentNames(platform::SharedSegment& segment,
                                                        const char* zero_length_warning = nullptr);
// The string stored under `key`; false when there is none.
bool ReadSharedString(platform::SharedSegment& segment, const std::string& key, std::string& value);
// Every string of the segment by name.
[[nodiscard]] std::map<std::string, std::string> ReadAllSharedStrings(platform::SharedSegment& segment);
// The int stored under `key`; false when there is none.
bool ReadSharedInt(platform::SharedSegment& segment, const std::string& key, int32_t& value);

}  // namespace LURNA
