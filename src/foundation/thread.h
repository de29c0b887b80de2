#pragma once

#include <memory>
#include <string>
#include <thread>

#include "foundation/thread_func.h"

namespace LURNA {

// One system thread running one worker's ThreadFunc::Run.
//
// Thread-safety: Start(), Stop() and destruction come from the owner, one
// call at a time; IsRunning() and the getters may be called from any thread.
// Ownership: the worker is shared between the Thread and its system thread,
// so a worker outlives a system thread that could not be joined.
// Exceptions never leave the system thread: one that escapes the worker is
// logged and ends that thread.
class Thread {
 public:
  Thread();
  explicit Thread(std::shared_ptr<ThreadFunc> worker);
  Thread(const int& id, std::shared_ptr<ThreadFunc> worker);
  Thread(const std::string& name, std::shared_ptr<ThreadFunc> worker);
  // Stops and joins a thread still running, so none is left behind.
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts the system thread unless one is held; does not wait for the
  // worker to begin. False only when the system refuses a new thread (logged).
  bool Start();
  // Asks the worker to stop and joins the system thread; nothing when no
  // system thread is held. A Stop() right after Start() ends the thread too,
  // before or after the worker has begun. Called from the thread itself, it
  // asks the worker to stop and lets the thread finish on its own.
  void Stop();

  // The worker's running flag; false without a worker.
  [[nodiscard]] bool IsRunning() const;
  // Whether a system thread is held (between Start() and Stop()).
  [[nodiscard]] bool IsStarted() const { return system_thread_.joinable(); }

  [[nodiscard]] int Id() const { return id_; }
  // The name also names the system thread (its first 15 bytes), as `ps -L`
  // shows it; a name set after Start() applies from the next Start().
  [[nodiscard]] const std::string& Name() const { return name_; }
  void SetName(const std::string& name) { name_ = name; }
  [[nodiscard]] const std::shared_ptr<ThreadFunc>& Worker() const { return worker_; }

 private:
  struct RunState;

  // The body of the system thread.
  static void Run(int id, std::string name, std::shared_ptr<ThreadFunc> worker, std::shared_ptr<RunState> state);
  // Waits for the body to end, asking the worker to stop once it has begun.
  void WaitForBody(RunState& state);

  // Constant after construction, except the name.
  int id_ = 0;
  std::string name_;
  std::shared_ptr<ThreadFunc> worker_;

  // Owner's side; a fresh RunState per Start().
  std::thread system_thread_;
  std::shared_ptr<RunState> state_;
};

}  // namespace LURNA
