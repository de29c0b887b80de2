/*
 * Makes lookup keys: ServiceKey turns " LuSync " into "lusync", while CommandKey keeps the blanks
 * around a name.
 */
#include "daemon/service_names.h"

#include <boost/algorithm/string/case_conv.hpp>

#include "foundation/text_utils.h"

namespace LURNA {

std::string ServiceKey(const std::string& name) { return boost::algorithm::to_lower_copy(Trim(name)); }

std::string CommandKey(const std::string& name) { return boost::algorithm::to_lower_copy(name); }

}  // namespace LURNA
