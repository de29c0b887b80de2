#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cloud/cloud_listener.h"
#include "foundation/clocks.h"
#include "foundation/failure_log.h"
#include "foundation/retry_backoff.h"
#include "foundation/thread_func.h"
#include "foundation/thread_group.h"

namespace LURNA {

class CloudManager;
class LuService;
class LuSyncService;
class Thread;

// The daemon's application object: brings the managers up in order, owns
// the local command service and the heartbeat worker, keeps the main thread
// in its run loop until stopped, reacts to the cloud client's login and
// logout (it is the client's delegate), and tears everything down in order.
//
// Thread-safety: Initialize, Run and Shutdown run on the main thread. Stop,
// the time getters and the config forwarders may be called from any thread.
// The login callbacks run on the thread that logged in (the main thread at
// start-up, a web-server worker for the Login and CreateAccount commands).
class LuSyncApp : public CloudManagerDelegate {
 public:
  // Sends the heartbeat while logged in, one interval after the last, by
  // its steady clock: a wall clock set back or on neither stops nor
  // hurries it. Between heartbeats it sleeps until the next one is due;
  // logged out, until a login wakes it (Wake). While heartbeats fail the
  // pause grows as the description queue's does (one interval doubling up
  // to kMaxHeartbeatPause) and the failure is logged once, then
  // at most once a minute with its count, and its end once. The cloud
  // client is borrowed and outlives the worker's thread.
  class LuSyncAppWorker : public ThreadFunc {
   public:
    LuSyncAppWorker(CloudManager& cloud, std::chrono::seconds interval, SteadyClock clock = {});
    ~LuSyncAppWorker() override;
    void DoTask() override;

   private:
    CloudManager& cloud_;
    const std::chrono::seconds interval_;
    const SteadyClock clock_;
    // Touched by the worker's thread only.
    std::optional<SteadyTime> last_heartbeat_;
    RetryBackoff backoff_;
    FailureLog failures_{"Heartbeat sent to lucloud again"};
  };

  static constexpr std::chrono::seconds kHeartbeatInterval{30};
  // The longest pause between heartbeats that keep failing.
  static constexpr std::chrono::seconds kMaxHeartbeatPause{600};
  static constexpr int kDefaultUploadWorkers = 3;
  static constexpr const char* kDefaultListeningAddress = "127.0.0.1";
  static constexpr int kDefaultListeningPort = 47688;

  static LuSyncApp& Instance();

  LuSyncApp(const LuSyncApp&) = delete;
  LuSyncApp& operator=(const LuSyncApp&) = delete;

  // Brings the managers up; false (after a FATAL line) when one cannot
  // start. Managers started before the failure keep running until Shutdown.
  [[nodiscard]] bool Initialize();
  // Blocks until Stop. A Stop that came before Run makes it return at once.
  void Run();
  // Ends the run loop; safe from any thread.
  void Stop();
  // Whether Stop was called: the daemon is on its way out.
  [[nodiscard]] bool IsStopping() const { return stop_requested_; }
  // Stops everything in order. The single-instance guard is released by
  // the caller once the store and the log are closed too.
  void Shutdown();

  // Seconds since the run began while running (by the steady clock, so
  // that a wall clock set back never makes it negative), else 0.
  [[nodiscard]] int64_t GetRunningTime() const;
  [[nodiscard]] int64_t GetStartTime() const { return start_time_.load(); }

  // Forwarded to the settings store.
  bool SetConfig(const std::string& key, const std::string& value);
  bool GetConfig(const std::string& key, std::string& value);

  void RegisterServices();
  // The account's library database: <user data dir of the account>/library.db.
  [[nodiscard]] std::string GetLibraryPath(int account_id) const;
  // Puts this machine's unfinished cloud transfers back where they restart.
  void ResetIncompleteUploads();
  void PrintStatus();

  // CloudManagerListener.
  void OnLoginFinished(bool ok, const char* error) override;
  void OnLogout() override;
  void OnDeauthorised() override;

 private:
  LuSyncApp();
  ~LuSyncApp() override;
  template <typename T>
  friend class NoDestructor;

  // The library found its file gone and opened or created it again: the
  // watch folders the importer knows are stored again, those the new
  // library holds (read from a damaged file) are watched and listed, and
  // every one is scanned at once. Runs on the library's keeper thread,
  // after a login that is opening the library has started the importer.
  void OnLibraryReopened();
  // Worker count from com.lurna.lusync.concurrent: the default when it is
  // missing or not a positive number, at most kMaxUploadWorkers.
  [[nodiscard]] int UploadWorkerCount();
  [[nodiscard]] std::string ListeningAddress();
  [[nodiscard]] int ListeningPort();
  [[nodiscard]] static std::chrono::seconds HeartbeatInterval();

  std::atomic<bool> initialised_{false};
  std::atomic<bool> running_{false};
  std::atomic<int64_t> start_time_{0};  // wall-clock seconds, as shown
  std::atomic<SteadyTime> started_{SteadyTime{}};

  // Run waits on this until Stop; a Stop before Run is kept in the flag.
  std::mutex run_mutex_;
  std::condition_variable run_cv_;
  bool stop_requested_ = false;  // guarded by run_mutex_

  // Held by a login from the opening of its library to the start of the
  // importer, and by OnLibraryReopened, so that a library replaced at start
  // (found damaged) is never met by an importer that is half started.
  // Taken before the library's and the importer's own locks.
  std::mutex library_mutex_;

  // Constant after construction; its thread starts in Initialize. Woken by
  // a login, from whichever thread logged in.
  const std::shared_ptr<LuSyncAppWorker> heartbeat_worker_;

  // Main thread only (Initialize and Shutdown).
  std::unique_ptr<LuService> service_;
  std::unique_ptr<LuSyncService> sync_service_;
  ThreadGroup worker_group_;
  Thread* heartbeat_thread_ = nullptr;  // owned by worker_group_
};

}  // namespace LURNA
