#include "cloud/cloud_settings.h"

#include <cerrno>
#include <cstdlib>

#include "config/config_manager.h"
#include "foundation/logger.h"
#include "foundation/password_scramble.h"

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

uint32_t PasswordMask() {
  const std::string text = Read(kPasswordMask);
  if (text.empty()) return kDefaultPasswordMask;
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || end == text.c_str() || *end != '\0' || value > 0xFFFFFFFFull || (value & 0xFF) != 0) {
    LU_LOG(WARN, "[CloudManager] ignoring setting %s: not a usable mask", kPasswordMask);
    return kDefaultPasswordMask;
  }
  return static_cast<uint32_t>(value);
}

}  // namespace LURNA::cloud_settings
