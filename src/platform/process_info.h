#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace LURNA::platform {

// Process identity and liveness. Thread-safe.

// The calling process's id.
[[nodiscard]] int CurrentProcessId();

// Whether a process of that id runs. A process that has ended but is not yet
// reaped by its parent counts as ended; one of another user counts as running.
[[nodiscard]] bool IsProcessAlive(int pid);

// The program file name (last component of the executable's path) of every
// process whose executable this user may read, from /proc; processes that
// cannot be read (other users', kernel threads) are left out.
[[nodiscard]] std::vector<std::string> ListProcessImageNames();

// The program file name of process `pid`; empty when it cannot be read.
[[nodiscard]] std::string ProcessImageName(int pid);

// A process that holds the socket of inode number `socket_inode` open (a
// listener's, say), from the descriptors in /proc this user may read;
// nullopt when none of them does.
[[nodiscard]] std::optional<int> ProcessHoldingSocket(uint64_t socket_inode);

}  // namespace LURNA::platform
