/*
 * Blocks the calling thread through the standard library, clamping negative times and turning
 * exceptions into a line on stderr.
 */
#include "foundation/sleep.h"

#include <chrono>
#include <exception>
#include <iostream>
#include <thread>

namespace LURNA {

void SleepMilliseconds(int ms) {
  try {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms < 0 ? 0 : ms));
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
  }
}

}  // namespace LURNA
