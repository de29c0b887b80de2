#pragma once

namespace LURNA {

// Something that wants to be called now and then on a thread of the caller's
// choosing (a run loop's tick).
class TickListener {
 public:
  virtual ~TickListener() = default;
  virtual void OnTick() = 0;
};

}  // namespace LURNA
