/*
 * Sets and reads the calling thread's name through the pthread calls.
 */
#include "platform/thread_name.h"

#include <pthread.h>

namespace LURNA::platform {

namespace {
constexpr size_t kMaxNameBytes = 15;
}  // namespace

void SetCurrentThreadName(const std::string& name) {
  (void)pthread_setname_np(pthread_self(), name.substr(0, kMaxNameBytes).c_str());
}

std::string CurrentThreadName() {
  // The extra byte holds the terminating null: 15 + 1 = 16.
  char name[kMaxNameBytes + 1] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return "";
  return name;
}

}  // namespace LURNA::platform
