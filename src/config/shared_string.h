#pragma once

#include <boost/interprocess/allocators/allocator.hpp>
#include <boost/interprocess/containers/string.hpp>
#include <string>

#include "platform/shared_memory.h"

namespace LURNA {

// A string allocated inside a shared segment.
using SharedCharAllocator =
    boost::interprocess::allocator<char, platform::SharedSegment::segment_manager>;
using SharedString = boost::interprocess::basic_string<char, std::char_traits<char>, SharedCharAllocator>;

}  // namespace LURNA
