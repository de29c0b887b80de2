#pragma once

#include <memory>
#include <string>
#include <vector>

namespace LURNA {

// Change codes, as kept in a change queue and handed to listeners.
inline constexpr int kConfigModified = 1;
inline constexpr int kConfigDeleted = 2;

// One change of a setting: the value current at delivery for a
// modification, "" for a deletion.
struct ConfigEntry {
  std::string key;
  std::string value;
  int change = kConfigModified;
};

using ConfigEntries = std::vector<std::shared_ptr<ConfigEntry>>;

// Receives the changes of the settings store, on the store's notification
// thread, in key order, one entry per changed key.
class ConfigChangeListener {
 public:
  virtual ~ConfigChangeListener() = default;
  virtual void OnConfigChanged(ConfigEntries entries) = 0;
};

}  // namespace LURNA
