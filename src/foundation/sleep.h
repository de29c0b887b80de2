#pragma once

namespace LURNA {

// Puts the calling thread to sleep for `ms` milliseconds; a negative value
// counts as 0. Never throws: a failure of the sleep is written to the
// standard error stream and the call returns early.
void SleepMilliseconds(int ms);

}  // namespace LURNA
