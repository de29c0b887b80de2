#include "platform/shared_memory.h"

#include <unistd.h>

#include <boost/interprocess/permissions.hpp>
#include <boost/interprocess/shared_memory_object.hpp>

namespace LURNA::platform {

namespace bip = boost::interprocess;

std::string PerUserName(const std::string& name) { return name + "_" + std::to_string(::getuid()); }

std::unique_ptr<SharedSegment> OpenOrCreateSegment(const std::string& name, std::size_t size) {
  return std::make_unique<SharedSegment>(bip::open_or_create, PerUserName(name).c_str(), size, nullptr,
                                         bip::permissions(0600));
}

std::unique_ptr<SharedSegment> OpenSegment(const std::string& name) {
  return std::make_unique<SharedSegment>(bip::open_only, PerUserName(name).c_str());
}

bool RemoveSegment(const std::string& name) { return bip::shared_memory_object::remove(PerUserName(name).c_str()); }

bool SegmentExists(const std::string& name) {
  try {
    bip::shared_memory_object object(bip::open_only, PerUserName(name).c_str(), bip::read_only);
    return true;
  } catch (const bip::interprocess_exception&) {
    return false;
  }
}

}  // namespace LURNA::platform
