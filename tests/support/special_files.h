#pragma once

#include <string>
#include <vector>

namespace LURNA::test {

// Entries a user's disk may hold besides plain files and folders. Each
// returns false when the system refuses to make it (a character device
// needs root): the test then skips what needs it, saying why.

// A named pipe: opening it for reading waits for a writer, reading it waits
// for data, for ever.
bool MakeFifo(const std::string& path);
// The kernel's random-number device (character device 1, 9): reading it
// never ends.
bool MakeEndlessCharDevice(const std::string& path);

// Why a case was skipped, for GTEST_SKIP and test output.
inline constexpr char kNoDeviceReason[] = "mknod was refused (not root?): the character-device cases are skipped";

// The number of threads of this process now.
[[nodiscard]] int ThreadCountOfThisProcess();

}  // namespace LURNA::test
