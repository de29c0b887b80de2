/*
 * Appends delegate calls to one event list under a mutex, and for prepare and progress then runs
 * the test's hook if one is set. The lock is released before a hook runs, so a hook can query the
 * recorder and finds its own call already there. Queries work on a copy of the list.
 */
#include "transfer/upload_recorder.h"

#include <algorithm>

namespace LURNA::test {

void UploadRecorder::OnUploadPrepare(int taskId) {
  Record("prepare", taskId);
  if (on_prepare) on_prepare(taskId);
}

void UploadRecorder::OnUploadProgress(int taskId, const UploadProgress* progress) {
  Record("progress", taskId, progress);
  if (on_progress) on_progress(taskId);
}

void UploadRecorder::Record(const std::string& what, int id, const UploadProgress* progress) {
  Event event;
  event.what = what;
  event.id = id;
  // Read before the lock is taken, so events from different threads can be stored slightly out of
  // time order.
  event.at = std::chrono::steady_clock::now();
  if (progress != nullptr) event.progress = *progress;
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
}

std::vector<UploadRecorder::Event> UploadRecorder::Events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> UploadRecorder::Calls(int id) const {
  std::vector<std::string> calls;
  for (const Event& event : Events()) {
    if (event.id == id) calls.push_back(event.what);
  }
  return calls;
}

size_t UploadRecorder::Count(const std::string& what, int id) const {
  const auto events = Events();
  return static_cast<size_t>(
      std::count_if(events.begin(), events.end(), [&](const Event& e) { return e.what == what && e.id == id; }));
}

}  // namespace LURNA::test
