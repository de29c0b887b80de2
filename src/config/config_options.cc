/*
 * Describes the global settings store as one plain value. The queue id is the only field that
 * depends on the caller; the others are fixed, so processes calling this agree on file, defaults
 * and shared-memory prefix.
 */
#include "config/config_options.h"

#include "foundation/unique_names.h"

namespace LURNA {
namespace {

const std::string& GlobalDefaultsText() {
  static const std::string kText =
      "{\n"
      "\t\"Settings\":\t\t{\n"
      "\t\t\"com.lurna.player.subtitles-lang\":\t\t\"eng\",\n"
      "\t\t\"com.lurna.player.bgvideo-enabled\":\t\t\"false\"\n"
      "\t}\n"
      "}\n";
  return kText;
}

}  // namespace

ConfigOptions GetGlobalConfigOptions(const std::string& queue_id) {
  ConfigOptions options;
  options.application_name = "Common";
  options.config_file_name = "LURNA_GLOBAL_CONFIG.conf";
  options.defaults_text = GlobalDefaultsText();
  // With an empty id the queue name is generated here, so a caller that needs it later must read
  // it from the returned options.
  options.queue_id = queue_id.empty() ? MakeUniqueId("Random") : queue_id;
  options.shared_memory_prefix = "LURNA_GLOBAL_CONFIG";
  return options;
}

}  // namespace LURNA
