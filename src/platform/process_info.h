#pragma once

namespace LURNA::platform {

// Process identity and liveness. Thread-safe.

// The calling process's id.
[[nodiscard]] int CurrentProcessId();

// Whether a process of that id runs. A process that has ended but is not yet
// reaped by its parent counts as ended; one of another user counts as running.
[[nodiscard]] bool IsProcessAlive(int pid);

}  // namespace LURNA::platform
