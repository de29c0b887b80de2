#include "config/segment_access.h"

#include "config/shared_string.h"

namespace LURNA {

std::vector<std::string> ListSegmentNames(platform::SharedSegment& segment, size_t* zero_length) {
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
  if (zero_length != nullptr) *zero_length = empty;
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
