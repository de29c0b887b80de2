#pragma once

#include <string>

namespace LURNA::platform {

// Names the calling thread as `ps -L`, `top -H` and debuggers show it. The
// kernel keeps 15 bytes; a longer name is cut. Thread-safe.
void SetCurrentThreadName(const std::string& name);

// The calling thread's name ("" when it cannot be read).
[[nodiscard]] std::string CurrentThreadName();

}  // namespace LURNA::platform
