/*
 * Holds shared Threads in a map ordered by thread id, so starting, stopping and listing all walk
 * it from the lowest id up. Creation wraps a worker in a Thread and files it through Add; it runs
 * only once started.
 */
#include "foundation/thread_group.h"

#include <utility>

#include "foundation/id_counter.h"

namespace LURNA {

Thread* ThreadGroup::CreateThread(std::shared_ptr<ThreadFunc> worker) {
  if (!worker) return nullptr;
  auto thread = std::make_shared<Thread>(IdCounter::Global().Next(), std::move(worker));
  // Taken before the move below empties `thread`; the object itself lives on in the map.
  Thread* result = thread.get();
  Add(std::move(thread));
  return result;
}

Thread* ThreadGroup::CreateNamedThread(const std::string& name, std::shared_ptr<ThreadFunc> worker) {
  Thread* thread = CreateThread(std::move(worker));
  if (thread != nullptr) thread->SetName(name);
  return thread;
}

void ThreadGroup::Add(std::shared_ptr<Thread> thread) {
  if (!thread) return;
  const int id = thread->Id();
  threads_[id] = std::move(thread);
}

void ThreadGroup::RemoveById(int id) { threads_.erase(id); }

void ThreadGroup::Remove(const Thread* thread) {
  if (thread != nullptr) RemoveById(thread->Id());
}

void ThreadGroup::StartAll() {
  for (auto& [id, thread] : threads_) thread->Start();
}

void ThreadGroup::StopAll() {
  for (auto& [id, thread] : threads_) thread->Stop();
}

void ThreadGroup::GetThreads(std::vector<std::shared_ptr<Thread>>& threads) const {
  for (const auto& [id, thread] : threads_) threads.push_back(thread);
}

}  // namespace LURNA
