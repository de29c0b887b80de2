/*
 * Copies names and values out of a shared segment into ordinary process memory. Each function does
 * its whole walk or look-up inside atomic_func, so results stay usable after the lock is released.
 * Two calls are separate snapshots: a name listed by one may be gone by the next.
 */
#include "config/segment_access.h"

#include "config/shared_string.h"
#include "foundation/logger.h"

namespace LURNA {

std::vector<std::string> ListSegmentNames(platform::SharedSegment& segment, const char* zero_length_warning) {
  std::vector<std::string> names;
  size_t empty = 0;
  auto list = [&] {
    for (auto it = segment.named_begin(); it != segment.named_end(); ++it) {
      if (it->name_length() == 0) {
        ++empty;
        continue;
      }
      names.emplace_back(it->name(), it->name_length());
    }
  };
  segment.atomic_func(list);
  // Warnings are only counted during the walk and written here, so that logging does not hold up
  // other processes waiting for the segment.
  for (size_t i = 0; zero_length_warning != nullptr && i < empty; ++i) LU_LOG(WARN, "%s", zero_length_warning);
  return names;
}

bool ReadSharedString(platform::SharedSegment& segment, const std::string& key, std::string& value) {
  bool found = false;
  auto read = [&] {
    SharedString* stored = segment.find<SharedString>(key.c_str()).first;
    if (stored == nullptr) return;
    value.assign(stored->data(), stored->size());
    found = true;
  };
  segment.atomic_func(read);
  return found;
}

// Precondition: every named object in the segment is a SharedString. The cast below is unchecked,
// unlike the typed find used for single look-ups.
std::map<std::string, std::string> ReadAllSharedStrings(platform::SharedSegment& segment) {
  std::map<std::string, std::string> values;
  auto read = [&] {
    for (auto it = segment.named_begin(); it != segment.named_end(); ++it) {
      if (it->name_length() == 0) continue;
      const auto* stored = static_cast<const SharedString*>(it->value());
      values.emplace(std::string(it->name(), it->name_length()), std::string(stored->data(), stored->size()));
    }
  };
  segment.atomic_func(read);
  return values;
}

// `value` is written only when the key is found, so a default set by the caller survives a miss.
bool ReadSharedInt(platform::SharedSegment& segment, const std::string& key, int32_t& value) {
  bool found = false;
  auto read = [&] {
    int32_t* stored = segment.find<int32_t>(key.c_str()).first;
    if (stored == nullptr) return;
    value = *stored;
    found = true;
  };
  segment.atomic_func(read);
  return found;
}

}  // namespace LURNA
