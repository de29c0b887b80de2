#include "config/password_mask.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include "config/config_manager.h"
#include "foundation/logger.h"
#include "foundation/password_scramble.h"

namespace LURNA {

uint32_t GetPasswordMask() {
  std::string text;
  if (!ConfigManager::Instance().GetValue(kPasswordMaskKey, text) || text.empty()) return kDefaultPasswordMask;
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  // A mask whose lowest byte is set could scramble a group to 0, which the
  // reader takes for the end of the password.
  if (errno != 0 || end == text.c_str() || *end != '\0' || text[0] == '-' || value > UINT32_MAX ||
      (value & 0xFF) != 0) {
    LU_LOG(WARN, "Unusable value of %s, using the built-in mask", kPasswordMaskKey);
    return kDefaultPasswordMask;
  }
  return static_cast<uint32_t>(value);
}

}  // namespace LURNA
