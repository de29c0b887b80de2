#pragma once

#include <string>

namespace LURNA {

// Keeps one daemon per user running. The guard is a named lock that a
// crashed daemon leaves taken; a starting daemon then asks the holder over
// the local command interface whether it is alive and takes over when
// nobody answers. Used from the main thread only.

// Takes the guard without waiting; true when this call took it.
[[nodiscard]] bool TryLockSingleInstance();
// Gives the guard back, whoever holds it; a free guard stays free.
void UnlockSingleInstance();
// True when this process may run as the daemon (it then holds the guard).
[[nodiscard]] bool CheckSingleInstance();

// Test runs give each daemon a guard of its own (see run_daemon.cc); the
// guard's name is "LuSync" followed by `prefix`. Call before the first use.
void SetSingleInstanceNamePrefixForTest(const std::string& prefix);

}  // namespace LURNA
