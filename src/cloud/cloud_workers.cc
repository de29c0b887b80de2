// CloudManager: the browse workers and the background login worker.
#include "cloud/cloud_workers.h"

#include <chrono>
#include <utility>

#include "foundation/logger.h"
#include "foundation/sleep.h"

namespace LURNA {

// Runs browsing, login retries and session renewal on background threads. QueueBrowse stores a
// task and wakes the workers; one of them pops it, runs the query synchronously and hands the
// result to the task's delegate. The login worker repeats Login until it succeeds or reaches its
// limit, and OnSessionLost starts a renewal thread. Both thread pointers are guarded by
// login_thread_mutex_ and are moved out before Stop, so the lock is not held while stopping.
void CloudManager::BrowseThreadFunc::DoTask() {
  BrowseTask task;
  if (!queue_->Pop(task)) {
    // Nothing queued: wait for QueueBrowse to wake this worker.
    SetNextPause(kUntilWoken);
    return;
  }
  BrowseResult result;
  // async must be false here, or the task would be queued again instead of run.
  const int rc = client_->BrowseMediaQuery(*task.parameters, result, false, nullptr);
  result.request_id = task.id;
  // All failures reach the delegate as 3; after a refusal, result.response still holds the cloud's
  // answer.
  result.code = rc == kCloudOk ? 0 : 3;
  if (task.delegate != nullptr) task.delegate->OnBrowseResult(result);
}

CloudManager::LoginThreadFunc::LoginThreadFunc(CloudManager* client, std::string email, std::string password,
                                               int max_attempts, LoginClock clock)
    : client_(client),
      email_(std::move(email)),
      password_(std::move(password)),
      max_attempts_(max_attempts),
      clock_(std::move(clock)) {}

void CloudManager::LoginThreadFunc::DoTask() {
  // The first run has no earlier attempt and tries at once.
  if (last_attempt_ && clock_.steady.Now() - *last_attempt_ < kRetry) return;
  const int rc = client_->Login(email_, password_, nullptr);
  // An account that is already logged in needs no further attempt.
  if (rc == kCloudOk || rc == kCloudAlreadyLoggedIn) {
    Finish();
    return;
  }
  ++failed_attempts_;
  // With a limit of 3 the third failure ends the worker. Zero or less means no limit.
  if (max_attempts_ > 0 && failed_attempts_ >= max_attempts_) {
    LU_LOG(WARN, "[CloudManager] background login gave up after %d attempts", failed_attempts_);
    Finish();
    return;
  }
  // The clock is read again so that kRetry counts from the end of the attempt, however long Login
  // took.
  last_attempt_ = clock_.steady.Now();
  clock_.pause(kPauseMs);
}

// The Thread object stays in login_thread_ after this, so IsLoginPending relies on finished_ to
// see that the work is over.
void CloudManager::LoginThreadFunc::Finish() {
  finished_.store(true);
  Stop();
}

void CloudManager::SessionRenewalFunc::DoTask() {
  const SteadyTime now = clock_.steady.Now();
  if (!backoff_.Due(now)) return;
  if (client_->RenewSession()) {
    Stop();
    return;
  }
  // Recorded before the message is built, because the message names the pause that follows this
  // failure.
  backoff_.Failed(now);
  // The session's return is logged by RenewSession itself.
  failures_.Failed(now, WARN,
                   "[CloudManager] logging in again failed; the next try is in " +
                       std::to_string(backoff_.Pause().count()) + " s");
  clock_.pause(kPauseMs);
}

// ---- CloudManager's side ----

int CloudManager::QueueBrowse(const JsonObject& params, CloudManagerDelegate* delegate) {
  BrowseTask task;
  task.id = browse_ids_.Next();
  // The worker runs later, so the task owns a clone and the caller may change or drop its
  // parameters.
  task.parameters = std::make_unique<JsonObject>(params.Clone());
  task.delegate = delegate;
  // Copied now because the task is moved away by Push.
  const int id = task.id;
  if (!browse_queue_.Push(std::move(task))) {
    LU_LOG(ERROR, "Cannot add task to queue! Queue is full?");
    return kCloudQueueFull;
  }
  std::lock_guard lock(browse_wake_mutex_);
  // Waking comes after Push, so a woken worker can find the task; those that find nothing wait
  // again.
  for (const auto& worker : browse_wakeable_) worker->Wake();
  return id;
}

// Does not check the login, so a missing token shows up only as a failed result at the delegate.
int CloudManager::BrowseMediaAsync(int mediaType, int start, int limit) {
  JsonObject params;
  params.SetString("type", GetMediaTypeName(mediaType));
  params.SetInt("start", start);
  params.SetInt("limit", limit);
  return QueueBrowse(params, delegate_.load());
}

void CloudManager::StartLoginThread(const std::string& email, const std::string& password, int maxAttempts) {
  StopLoginThread();
  auto worker = std::make_shared<LoginThreadFunc>(this, email, password, maxAttempts, GetLoginClock());
  auto thread = std::make_unique<Thread>("cloud login", std::move(worker));
  thread->Start();
  std::unique_ptr<Thread> replaced;
  {
    std::lock_guard lock(login_thread_mutex_);
    replaced = std::exchange(login_thread_, std::move(thread));
  }
  // Only a concurrent start leaves one here; it goes the same way.
  if (replaced) replaced->Stop();
}

bool CloudManager::StopLoginThread() {
  std::unique_ptr<Thread> thread;
  {
    std::lock_guard lock(login_thread_mutex_);
    thread = std::move(login_thread_);
  }
  if (!thread) return false;
  thread->Stop();
  return true;
}

void CloudManager::CancelLogin() {
  if (!StopLoginThread()) return;
  NotifyLoginFinished(false, "user cancelled login");
}

bool CloudManager::IsLoginPending() const {
  std::lock_guard lock(login_thread_mutex_);
  if (!login_thread_) return false;
  // The unchecked cast relies on StartLoginThread storing only LoginThreadFunc workers here.
  const auto* worker = static_cast<const LoginThreadFunc*>(login_thread_->Worker().get());
  return !worker->Finished();
}

void CloudManager::SetLoginClockForTest(LoginClock clock) {
  std::lock_guard lock(mutex_);
  login_clock_ = std::move(clock);
}

bool CloudManager::IsSessionLost() const {
  std::lock_guard lock(mutex_);
  return session_lost_;
}

void CloudManager::OnSessionLost(const std::string& token) {
  {
    std::lock_guard lock(mutex_);
    // A late answer about an older token is ignored, and session_lost_ lets only the first of
    // several reports start a renewal.
    if (token_.empty() || token != token_ || session_lost_) return;
    session_lost_ = true;
    state_ = "offline";
  }
  LU_LOG(WARN, "[CloudManager] the cloud no longer knows this session (error_invalid_token): logging in again "
               "with the saved account");
  auto thread =
      std::make_unique<Thread>("cloud session", std::make_shared<SessionRenewalFunc>(this, GetLoginClock()));
  thread->Start();
  std::unique_ptr<Thread> replaced;
  {
    std::lock_guard lock(login_thread_mutex_);
    replaced = std::exchange(session_thread_, std::move(thread));
  }
  if (replaced) replaced->Stop();
}

void CloudManager::StopSessionRenewal() {
  std::unique_ptr<Thread> thread;
  {
    std::lock_guard lock(login_thread_mutex_);
    thread = std::move(session_thread_);
  }
  if (thread) thread->Stop();
}

CloudManager::LoginClock CloudManager::GetLoginClock() const {
  std::lock_guard lock(mutex_);
  LoginClock clock = login_clock_;
  // A pause set for a test is kept; otherwise the real sleep is used.
  if (!clock.pause) clock.pause = [](int ms) { SleepMilliseconds(ms); };
  return clock;
}

}  // namespace LURNA
