#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "cloud/cloud_manager.h"
#include "foundation/failure_log.h"
#include "foundation/retry_backoff.h"
#include "foundation/thread_func.h"

namespace LURNA {

// A browse worker: each pass runs at most one queued browse and reports it
// to the task's delegate on this worker's thread. Borrows the client and its
// queue, which outlive the worker's thread (the client joins it).
class CloudManager::BrowseThreadFunc : public ThreadFunc {
 public:
  BrowseThreadFunc(CloudManager* client, BoundedQueue<BrowseTask>* queue) : client_(client), queue_(queue) {}
  ~BrowseThreadFunc() override = default;

  void DoTask() override;

 private:
  CloudManager* const client_;
  BoundedQueue<BrowseTask>* const queue_;
};

// The background login with a saved account: an attempt at most every
// kRetry until one succeeds (or finds the account logged in) or
// `max_attempts` (0 or less: no limit) have failed; then it stops itself.
// Fields other than the constants are touched only on the worker's thread.
class CloudManager::LoginThreadFunc : public ThreadFunc {
 public:
  static constexpr std::chrono::seconds kRetry{3};
  static constexpr int kPauseMs = 500;

  LoginThreadFunc(CloudManager* client, std::string email, std::string password, int max_attempts,
                  LoginClock clock);
  ~LoginThreadFunc() override = default;

  void DoTask() override;
  // Set once the worker has succeeded or given up.
  [[nodiscard]] bool Finished() const { return finished_.load(); }

 private:
  void Finish();

  CloudManager* const client_;
  const std::string email_;
  const std::string password_;
  const int max_attempts_;
  const LoginClock clock_;
  int failed_attempts_ = 0;
  std::optional<SteadyTime> last_attempt_;
  std::atomic<bool> finished_{false};
};

// Logs in again after the service forgot the session: an attempt when due,
// 30 s after a failure, doubling up to 10 min, until one succeeds; then it
// stops itself. Its failures are logged once a minute at most. Fields other than the constants are touched only on the
// worker's thread.
class CloudManager::SessionRenewalFunc : public ThreadFunc {
 public:
  static constexpr std::chrono::seconds kFirstRetry{30};
  static constexpr std::chrono::seconds kMaxRetry{600};
  static constexpr int kPauseMs = 500;

  SessionRenewalFunc(CloudManager* client, LoginClock clock) : client_(client), clock_(std::move(clock)) {}

  void DoTask() override;

 private:
  CloudManager* const client_;
  const LoginClock clock_;
  RetryBackoff backoff_{kFirstRetry, kMaxRetry};
  FailureLog failures_{"[CloudManager] logged in again"};
};

}  // namespace LURNA
