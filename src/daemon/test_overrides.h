#pragma once

#include <optional>
#include <string>

namespace LURNA {

// Environment variables through which tests run daemons side by side and
// without real waits. A user never sets them; unset, the daemon behaves as
// shipped.

// A settings store and a queue id of the test's own.
inline constexpr char kStorePrefixVariableForTest[] = "LUSYNC_TEST_STORE_PREFIX";
// A single-instance guard of the test's own.
inline constexpr char kGuardSuffixVariableForTest[] = "LUSYNC_TEST_GUARD_SUFFIX";
// The web site whose pages may use the command service, instead of the
// cloud's (a test serves its pages from a loopback http origin).
inline constexpr char kWebBaseUrlVariableForTest[] = "LUSYNC_TEST_WEB_BASE_URL";
// The port on which a holder of the guard is asked whether it runs
// (47688 otherwise) and how long a silent holder is waited for, in ms.
inline constexpr char kGuardProbePortVariableForTest[] = "LUSYNC_TEST_GUARD_PROBE_PORT";
inline constexpr char kGuardWaitMsVariableForTest[] = "LUSYNC_TEST_GUARD_WAIT_MS";
// The port that `stop` and `status` ask instead of 47688.
inline constexpr char kCommandPortVariableForTest[] = "LUSYNC_TEST_COMMAND_PORT";
// The heartbeat interval in seconds instead of 30.
inline constexpr char kHeartbeatSecondsVariableForTest[] = "LUSYNC_TEST_HEARTBEAT_SECONDS";
// The importer's first pause before a file that could not be recorded is
// tried again, in seconds instead of 30.
inline constexpr char kImportRetrySecondsVariableForTest[] = "LUSYNC_TEST_IMPORT_RETRY_SECONDS";
// A PEM file of the certificates HTTPS peers are verified against instead of
// the system's (a test's own HTTPS cloud); verification stays on.
inline constexpr char kCaFileVariableForTest[] = "LUSYNC_TEST_CA_FILE";

// The variable's value when it is set and not empty.
[[nodiscard]] std::optional<std::string> TestOverride(const char* variable);

}  // namespace LURNA
