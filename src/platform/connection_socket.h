#pragma once

#include <optional>

#include "platform/socket_owner.h"

namespace LURNA::platform {

// The descriptor of a TCP connection this process holds, found by its two
// ends, for servers whose library does not hand out its sockets: the
// kernel names the socket (TcpSocketOwner's lookup), and the process's
// descriptor table (/proc/self/fd) shows which descriptor holds it. Other
// descriptors are only looked at by name, never used, so threads that open
// and close their own meanwhile are not disturbed. `local` with an empty
// address matches any local address. Borrowed: the caller must know that
// its owner keeps it open while it is used. nullopt when no descriptor of
// this process holds such a socket. Thread-safe.
[[nodiscard]] std::optional<int> FindConnectionSocket(const TcpEndpoint& local, const TcpEndpoint& peer);

// Ends reading on a connected socket: a receive that waits returns the end
// of the stream at once, and so does every later one once the bytes that
// had arrived are read. Sending still works. Thread-safe.
void StopReceiving(int fd);

}  // namespace LURNA::platform
