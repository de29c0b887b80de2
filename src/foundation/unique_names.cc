/*
 * Makes identifiers from a per-thread random generator, and readable names from a local timestamp
 * plus a process-wide counter.
 */
#include "foundation/unique_names.h"

#include <atomic>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "foundation/time_utils.h"

namespace LURNA {

std::string MakeUniqueId(const std::string& prefix) {
  // The generator is not thread-safe; one per thread.
  thread_local boost::uuids::random_generator generator;
  std::string uuid = boost::uuids::to_string(generator());
  return prefix.empty() ? uuid : prefix + "_" + uuid;
}

std::string MakeUniqueName(const std::string& prefix, const std::string& suffix) {
  static std::atomic<long long> counter{0};
  // The atomic increment gives each call its own number, so names made within the same second
  // still differ.
  long long n = ++counter;
  return prefix + "_" + NowStamp() + "_" + std::to_string(n) + suffix;
}

}  // namespace LURNA
