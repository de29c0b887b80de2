/*
 * Hands out increasing ints under a mutex, from a process-wide instance or from one built by a
 * caller.
 */
#include "foundation/id_counter.h"

#include <limits>
#include <utility>

#include "foundation/no_destructor.h"

namespace LURNA {

IdCounter::IdCounter(int minimum, int maximum, bool flag) : minimum_(minimum), maximum_(maximum), flag_(flag) {
  if (maximum_ < minimum_) std::swap(minimum_, maximum_);
  current_ = minimum_;
}

IdCounter& IdCounter::Global() {
  // Built on the first call; the language makes that initialization run once even when threads
  // race.
  static NoDestructor<IdCounter> instance(0, std::numeric_limits<int>::max(), true);
  return *instance;
}

int IdCounter::Next() {
  std::lock_guard lock(mutex_);
  return ++current_;
}

void IdCounter::ResetForTest() {
  std::lock_guard lock(mutex_);
  current_ = minimum_;
}

}  // namespace LURNA
