#pragma once

#include <functional>
#include <initializer_list>
#include <thread>

namespace LURNA::platform {

// Receives the given signals on a thread of its own, so that the handler may
// log, lock and stop things like any other code.
//
// REQUIRES: constructed on the main thread before any other thread exists;
// the signals are blocked in the calling thread and so in every thread
// created afterwards. The handler runs on the watcher's thread only; after
// the destructor returns it never runs again.
class SignalWatcher {
 public:
  using Handler = std::function<void(int signal_number)>;

  SignalWatcher(std::initializer_list<int> signals, Handler handler);
  ~SignalWatcher();
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

  // False when the kernel objects could not be made; signals then keep
  // their default actions.
  [[nodiscard]] bool ok() const { return signal_fd_ >= 0 && wake_fd_ >= 0; }

 private:
  void Loop();

  // Constant after construction.
  Handler handler_;
  int signal_fd_ = -1;
  int wake_fd_ = -1;
  std::thread thread_;
};

// Ends the process at once with `_exit` on SIGABRT (status 2) and SIGSEGV
// (status 1), and ignores SIGPIPE (a closed peer is an error code, not a death).
void InstallFatalSignalHandlers();

}  // namespace LURNA::platform
