#pragma once

#include <string>

namespace LURNA {

// How the local command service compares names: services trimmed and
// lower-cased, commands lower-cased (in the "C" locale: ASCII only).
[[nodiscard]] std::string ServiceKey(const std::string& name);
[[nodiscard]] std::string CommandKey(const std::string& name);

}  // namespace LURNA
