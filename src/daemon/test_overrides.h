#pragma once

#include <optional>
#include <string>

namespace LURNA {

// Environment variables through which tests run daemons side by side and
// without real waits. A user never sets them; unset, the daemon behaves as
// shipped.

// A settings store, a queue id and a single-instance guard of the test's own.
inline constexpr char kStorePrefixVariableForTest[] = "LUSYNC_TEST_STORE_PREFIX";
// The heartbeat interval in seconds instead of 30.
inline constexpr char kHeartbeatSecondsVariableForTest[] = "LUSYNC_TEST_HEARTBEAT_SECONDS";

// The variable's value when it is set and not empty.
[[nodiscard]] std::optional<std::string> TestOverride(const char* variable);

}  // namespace LURNA
