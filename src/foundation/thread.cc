#include "foundation/thread.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <utility>

#include "foundation/log_escape.h"
#include "foundation/logger.h"
#include "platform/thread_name.h"

namespace LURNA {

namespace {
// How often Stop() looks again for a worker that has not begun its loop yet.
constexpr auto kBeginPoll = std::chrono::milliseconds(1);
}  // namespace

// Shared by the owner and one run of the system thread's body.
struct Thread::RunState {
  std::atomic<bool> cancelled{false};  // a Stop() came before the body began

  std::mutex mutex;
  std::condition_variable ended_cv;
  bool ended = false;  // guarded by mutex
};

Thread::Thread() = default;

Thread::Thread(std::shared_ptr<ThreadFunc> worker) : worker_(std::move(worker)) {}

Thread::Thread(const int& id, std::shared_ptr<ThreadFunc> worker) : id_(id), worker_(std::move(worker)) {}

Thread::Thread(const std::string& name, std::shared_ptr<ThreadFunc> worker)
    : name_(name), worker_(std::move(worker)) {}

Thread::~Thread() { Stop(); }

bool Thread::Start() {
  if (system_thread_.joinable()) return true;
  auto state = std::make_shared<RunState>();
  try {
    system_thread_ = std::thread(&Thread::Run, id_, name_, worker_, state);
  } catch (const std::system_error& e) {
    LU_LOG(ERROR, "[LuThread] exception caught: %s", LogEscape(e.what()).c_str());
    return false;
  }
  state_ = std::move(state);
  return true;
}

void Thread::Run(int id, std::string name, std::shared_ptr<ThreadFunc> worker, std::shared_ptr<RunState> state) {
  if (!name.empty()) platform::SetCurrentThreadName(name);
  if (worker && !state->cancelled.load()) {
    try {
      worker->Run();
    } catch (const std::exception& e) {
      LU_LOG(ERROR, "[LuThread] thread #%d ended by exception: %s", id, LogEscape(e.what()).c_str());
    } catch (...) {
      LU_LOG(ERROR, "[LuThread] thread #%d ended by unknown exception", id);
    }
  }
  {
    std::lock_guard lock(state->mutex);
    state->ended = true;
  }
  state->ended_cv.notify_all();
}

void Thread::Stop() {
  if (!system_thread_.joinable()) return;
  std::shared_ptr<RunState> state = std::move(state_);
  state->cancelled = true;
  if (system_thread_.get_id() == std::this_thread::get_id()) {
    // A thread cannot join itself: it is let go to end its loop on its own.
    if (worker_ && worker_->IsRunning()) worker_->Stop();
    const std::system_error error(std::make_error_code(std::errc::resource_deadlock_would_occur));
    LU_LOG(ERROR, "[LuThread] exception caught: %s", LogEscape(error.what()).c_str());
    system_thread_.detach();
    return;
  }
  WaitForBody(*state);
  try {
    system_thread_.join();
  } catch (const std::system_error& e) {
    LU_LOG(ERROR, "[LuThread] exception caught: %s", LogEscape(e.what()).c_str());
    system_thread_.detach();
  }
}

void Thread::WaitForBody(RunState& state) {
  std::unique_lock lock(state.mutex);
  // Until the worker has begun, a stop would be lost (its loop clears the
  // flag when it begins), so look again shortly; once asked, just wait.
  bool asked = false;
  while (!state.ended) {
    if (!asked && worker_ && worker_->IsRunning()) {
      lock.unlock();
      worker_->Stop();
      asked = true;
      lock.lock();
      continue;
    }
    if (asked || !worker_) {
      state.ended_cv.wait(lock, [&state] { return state.ended; });
    } else {
      state.ended_cv.wait_for(lock, kBeginPoll, [&state] { return state.ended; });
    }
  }
}

bool Thread::IsRunning() const { return worker_ && worker_->IsRunning(); }

}  // namespace LURNA
