#pragma once

#include <memory>

#include "foundation/json.h"

namespace LURNA {

class CloudManagerDelegate;

// One queued library browse. Move-only: the parameters are the task's own
// deep copy and travel with it from the queuing thread to a browse worker,
// so no JSON value is shared between threads.
struct BrowseTask {
  int id = 0;
  std::unique_ptr<JsonObject> parameters;     // never null once queued
  CloudManagerDelegate* delegate = nullptr;  // borrowed; null reports to no one
};

}  // namespace LURNA
