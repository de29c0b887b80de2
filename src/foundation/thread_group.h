#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/thread.h"
#include "foundation/thread_func.h"

namespace LURNA {

// An owner's set of Threads, keyed by ids from IdCounter::Global() and
// started and stopped together in ascending id order.
//
// Thread-safety: none; the owner creates, starts, stops and destroys its
// group from its own start-up and shutdown code. The group owns its
// Threads; pointers it returns are references valid while the Thread stays
// in the group. Destroying the group stops and joins every Thread.
class ThreadGroup {
 public:
  ThreadGroup() = default;
  ~ThreadGroup() = default;
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  // A new, not yet started Thread with the next process-wide id; null (and
  // nothing added) for a null worker.
  Thread* CreateThread(std::shared_ptr<ThreadFunc> worker);
  // CreateThread, then names the new Thread.
  Thread* CreateNamedThread(const std::string& name, std::shared_ptr<ThreadFunc> worker);

  // Adds (or replaces) the entry for the Thread's id; null is ignored.
  void Add(std::shared_ptr<Thread> thread);
  void RemoveById(int id);
  void Remove(const Thread* thread);

  void StartAll();
  // Returns when every Thread has ended; they stay in the group and can be
  // started again.
  void StopAll();

  // Appends every Thread, in id order.
  void GetThreads(std::vector<std::shared_ptr<Thread>>& threads) const;
  [[nodiscard]] size_t Size() const { return threads_.size(); }

 private:
  std::map<int, std::shared_ptr<Thread>> threads_;
};

}  // namespace LURNA
