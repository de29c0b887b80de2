#pragma once

#include <string>

namespace LURNA {

// The description of one settings store: where its file lives, the built-in
// defaults, this process's change queue and the names of the shared memory.
// A value type.
struct ConfigOptions {
  std::string application_name;
  std::string config_file_name;
  std::string defaults_text;  // JSON
  std::string queue_id;       // the name of this process's change queue
  std::string shared_memory_prefix;
};

// The store that the daemon and the other programs of the product share.
// An empty queue id gives a random one. Thread-safe.
[[nodiscard]] ConfigOptions GetGlobalConfigOptions(const std::string& queue_id);

}  // namespace LURNA
