#pragma once

#include <chrono>
#include <string>

namespace LURNA {

// Keeps one daemon per user running. The guard is a lock that the kernel
// gives up when its holder ends (platform::InstanceLock), so a dead holder
// never blocks a start, and a daemon can only give back a guard it holds.
// A live holder is never taken over: one that answers the probe on the
// local command interface is running; one that does not (still starting,
// shutting down, listening elsewhere, stopped) is waited for, within a
// bound, to end. Used from the main thread only.

// Opens the guard's named object. False, with a FATAL line on standard
// error naming the object, when it cannot be opened or another user could
// reach it.
[[nodiscard]] bool OpenSingleInstance();
// Takes the guard without waiting; true when this call took it.
[[nodiscard]] bool TryLockSingleInstance();
// Gives the guard back when this process holds it; nothing otherwise.
void UnlockSingleInstance();
// True when this process may run as the daemon (it then holds the guard);
// false when another daemon runs. Writes "LuSync didn't shutdown
// correctly!" to standard error when the last holder ended without giving
// the guard back.
[[nodiscard]] bool CheckSingleInstance();

// How long a live holder that does not answer is waited for.
inline constexpr std::chrono::milliseconds kSingleInstanceWait{15000};

// Test runs give each daemon a guard of its own: its name is "LuSync"
// followed by `suffix`, and the holder is probed on `probe_port`, with
// `wait` in place of kSingleInstanceWait. Call before the first use.
void SetSingleInstanceForTest(const std::string& suffix, int probe_port, std::chrono::milliseconds wait);

}  // namespace LURNA
