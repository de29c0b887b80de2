/*
 * Reads one environment variable, treating one set to an empty text as unset.
 */
#include "daemon/test_overrides.h"

#include "platform/environment.h"

namespace LURNA {

std::optional<std::string> TestOverride(const char* variable) {
  auto value = platform::GetEnv(variable);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

}  // namespace LURNA
