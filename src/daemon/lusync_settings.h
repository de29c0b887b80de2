#pragma once

#include <map>
#include <set>
#include <string>

namespace LURNA {

// The settings local clients may see, each with the answer given when the
// settings store does not hold it. Built once, on first use, under the
// compiler's static-initialisation guard; immutable afterwards.
[[nodiscard]] const std::map<std::string, std::string>& ReadableSettings();

// The settings local clients may change. Built on first use under the
// compiler's static-initialisation guard, so two first requests at once
// never both build it; immutable afterwards.
[[nodiscard]] const std::set<std::string>& WritableSettings();

}  // namespace LURNA
