#include "platform/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <boost/interprocess/permissions.hpp>
#include <boost/interprocess/shared_memory_object.hpp>
#include <cerrno>
#include <cstring>

#include "platform/owned_object.h"

namespace LURNA::platform {
namespace {

namespace bip = boost::interprocess;

// Another process may remove or create the object between two of our calls;
// a few rounds settle that.
constexpr int kOpenRounds = 5;

std::string DisplayName(const std::string& system_name) { return "shared memory '" + system_name + "'"; }

// Checks an existing object before Boost maps it. Once it passed, nobody
// else can replace it: the shared-memory folder is sticky, and the object
// is ours and closed to others. False when it vanished meanwhile.
bool CheckExisting(const std::string& system_name) {
  const int fd = OpenOwnedObject("/" + system_name, O_RDONLY, DisplayName(system_name));
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool IsError(const bip::interprocess_exception& e, bip::error_code_t code) { return e.get_error_code() == code; }

}  // namespace

std::string PerUserName(const std::string& name) { return name + "_" + std::to_string(::getuid()); }

std::unique_ptr<SharedSegment> OpenOrCreateSegment(const std::string& name, std::size_t size) {
  const std::string system_name = PerUserName(name);
  for (int round = 1;; ++round) {
    try {
      return std::make_unique<SharedSegment>(bip::create_only, system_name.c_str(), size, nullptr,
                                             bip::permissions(0600));
    } catch (const bip::interprocess_exception& e) {
      if (!IsError(e, bip::already_exists_error) || round == kOpenRounds) throw;
    }
    if (!CheckExisting(system_name)) continue;
    try {
      return std::make_unique<SharedSegment>(bip::open_only, system_name.c_str());
    } catch (const bip::interprocess_exception& e) {
      if (!IsError(e, bip::not_found_error) || round == kOpenRounds) throw;
    }
  }
}

std::unique_ptr<SharedSegment> OpenSegment(const std::string& name) {
  const std::string system_name = PerUserName(name);
  if (!CheckExisting(system_name)) throw bip::interprocess_exception(bip::error_info(bip::not_found_error));
  return std::make_unique<SharedSegment>(bip::open_only, system_name.c_str());
}

bool RemoveSegment(const std::string& name) { return bip::shared_memory_object::remove(PerUserName(name).c_str()); }

bool SegmentExists(const std::string& name) {
  const std::string system_name = PerUserName(name);
  try {
    const int fd = OpenOwnedObject("/" + system_name, O_RDONLY, DisplayName(system_name));
    if (fd < 0) return false;
    ::close(fd);
    return true;
  } catch (const std::exception&) {
    return false;  // not a segment of ours
  }
}

}  // namespace LURNA::platform
