/*
 * Loads a Json value from a file and saves it back as pretty-printed text.
 */
#include <json-c/json.h>

#include <string>

#include "foundation/file_utils.h"
#include "foundation/json.h"
#include "foundation/json_text.h"
#include "foundation/log_escape.h"
#include "foundation/logger.h"
#include "platform/atomic_file.h"

namespace LURNA {

bool Json::LoadFromFile(const std::string& path) {
  if (path.empty() || !Exists(path)) return false;
  json_object* value = json_object_from_file(path.c_str());
  if (value == nullptr) {
    LU_LOG(ERROR, "Error load json from: %s", LogEscape(path).c_str());
    return false;
  }
  json_text::ForgetSourceText(value);
  // Reached only after a successful parse, so a failure leaves the held value alone.
  Reset(value);
  return true;
}

bool Json::SaveToFile(const std::string& path) const {
  if (path.empty()) return false;
  // The writer's result tests true on failure, hence the negation.
  return !platform::WriteFileAtomically(path, ToPrettyString());
}

}  // namespace LURNA
