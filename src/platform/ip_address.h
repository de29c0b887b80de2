#pragma once

#include <string>

namespace LURNA::platform {

// True when `text` is a numeric IP address on the loopback network:
// 127.0.0.0/8 in dotted-quad form, ::1, or an IPv4-mapped IPv6 form of a
// 127.x address (::ffff:127.0.0.1). Names such as "localhost" are not
// resolved and give false. Thread-safe.
[[nodiscard]] bool IsLoopbackAddress(const std::string& text);

// True when `text` is a numeric IPv4 or IPv6 address other than a wildcard
// ("0.0.0.0", "::"): one address a socket can be bound to. Thread-safe.
[[nodiscard]] bool IsSpecificAddress(const std::string& text);

}  // namespace LURNA::platform
