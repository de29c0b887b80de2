#include "cloud/cloud_settings.h"

#include "config/config_manager.h"

namespace LURNA::cloud_settings {

std::string Read(const std::string& key) {
  std::string value;
  if (!ConfigManager::Instance().GetValue(key, value)) return {};
  return value;
}

void Write(const std::string& key, const std::string& value) {
  // The store answers false also for a value that is already stored.
  (void)ConfigManager::Instance().SetValue(key, value);
}

void Remove(const std::string& key) { (void)ConfigManager::Instance().DeleteValue(key); }

}  // namespace LURNA::cloud_settings
