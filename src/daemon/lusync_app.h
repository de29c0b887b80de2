#pragma once

#include <atomic>
#include <cstdint>

namespace LURNA {

// The daemon's application object: brings the managers up in order, keeps
// the main thread in its run loop until stopped, and tears them down.
// Initialize, Run and Shutdown run on the main thread; Stop from any thread.
class LuSyncApp {
 public:
  static LuSyncApp& Instance();

  LuSyncApp(const LuSyncApp&) = delete;
  LuSyncApp& operator=(const LuSyncApp&) = delete;

  [[nodiscard]] bool Initialize();
  // Blocks until Stop. A Stop that came before Run returns at once.
  void Run();
  void Stop();
  void Shutdown();

  // Now minus the start time while running, else 0.
  [[nodiscard]] int64_t GetRunningTime() const;
  [[nodiscard]] int64_t GetStartTime() const { return start_time_.load(); }

 private:
  LuSyncApp() = default;
  template <typename T>
  friend class NoDestructor;

  std::atomic<bool> initialised_{false};
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_requested_{false};
  std::atomic<int64_t> start_time_{0};
};

}  // namespace LURNA
