#pragma once

#include <string>

namespace LURNA::platform {

// Opens a TCP connection to `address`:`port` and closes it at once, without
// sending anything, so that a server blocked in poll() on its listening
// socket wakes up. `address` is a numeric IPv4 or IPv6 address; the wildcard
// addresses ("", "0.0.0.0", "::") mean this machine's loopback address.
// Never blocks longer than `timeout_ms`. False when no connection was made.
// Thread-safe.
bool WakeTcpListener(const std::string& address, int port, int timeout_ms);

}  // namespace LURNA::platform
