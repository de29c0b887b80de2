#include "library/description_queue.h"

#include <chrono>
#include <exception>
#include <utility>

#include "foundation/file_utils.h"
#include "foundation/log_escape.h"
#include "foundation/logger.h"
#include "foundation/thread.h"
#include "foundation/thread_func.h"
#include "foundation/time_utils.h"
#include "foundation/worker_pool.h"
#include "library/fingerprint_memo.h"
#include "media/media_file_types.h"

namespace LURNA {
namespace {

constexpr int kIdlePauseMs = 1000;  // how often an idle queue looks again

}  // namespace

class DescriptionQueue::Worker : public ThreadFunc {
 public:
  Worker(DescriptionQueue& queue, bool idle_pause) : queue_(queue), idle_pause_(idle_pause) {}

  void OnStop() override {
    // Every pass waits for its descriptions, so the senders are idle here.
    queue_.senders_.reset();
  }
  void DoTask() override {
    try {
      queue_.Pass();
    } catch (const std::exception& e) {
      LU_LOG(ERROR, "[DescriptionQueue] exception caught in a pass: %s", LogEscape(e.what()).c_str());
    }
    // Rows wait for a failed cloud call to be tried again, never for the
    // user: an idle queue is looked at once a second (a new row wakes the
    // worker at once).
    if (idle_pause_) SetNextPause(kIdlePauseMs);
  }
  [[nodiscard]] bool Stopping() const { return StopRequested(); }

 private:
  DescriptionQueue& queue_;
  const bool idle_pause_;
};

DescriptionQueue::DescriptionQueue(VideoDescriber& describer, DescriptionStore& store, SteadyClock clock)
    : describer_(describer),
      store_(store),
      clock_(std::move(clock)),
      worker_(std::make_shared<Worker>(*this, clock_.IsReal())) {}

DescriptionQueue::~DescriptionQueue() { Stop(); }

bool DescriptionQueue::Start() {
  std::lock_guard lock(thread_mutex_);
  if (thread_) return true;
  thread_ = std::make_unique<Thread>("library sync", worker_);
  if (thread_->Start()) return true;
  thread_.reset();
  return false;
}

void DescriptionQueue::Stop() {
  std::unique_ptr<Thread> thread;
  {
    std::lock_guard lock(thread_mutex_);
    thread = std::move(thread_);
  }
  if (thread) thread->Stop();
  senders_.reset();
}

bool DescriptionQueue::Push(MediaFile row) {
  // Counted first, so that the count never drops below what the worker holds.
  ++pending_;
  const int id = row.id;
  Held(id);
  if (!queue_.Push(std::move(row))) {
    Released(id);
    --pending_;
    overflow_ = true;
    return false;
  }
  Poke();
  return true;
}

bool DescriptionQueue::PushAgain(MediaFile row) {
  {
    std::lock_guard lock(held_mutex_);
    if (held_.count(row.id) > 0) return true;
  }
  return Push(std::move(row));
}

void DescriptionQueue::Held(int id) {
  std::lock_guard lock(held_mutex_);
  held_.insert(id);
}

void DescriptionQueue::Released(int id) {
  std::lock_guard lock(held_mutex_);
  auto it = held_.find(id);
  if (it != held_.end()) held_.erase(it);
}

void DescriptionQueue::Load(const std::vector<MediaFile>& rows) {
  // Only videos: the pass sends nothing else, and other rows would take the
  // queue's places.
  for (const MediaFile& row : rows) {
    if (!IsVideoFile(row.filepath)) continue;
    ++pending_;
    Held(row.id);
    if (!queue_.Push(row)) {
      Released(row.id);
      --pending_;
      overflow_ = true;
    }
  }
}

void DescriptionQueue::NoteResult(bool described) {
  const SteadyTime now = clock_.Now();
  std::lock_guard lock(backoff_mutex_);
  if (described) {
    backoff_.Succeeded();
    failures_.Succeeded();
    return;
  }
  backoff_.Failed(now);
  failures_.Failed(now, WARN,
                   "[LibraryManager] the cloud did not take a description; the videos not yet described wait " +
                       std::to_string(backoff_.Pause().count()) + " s");
}

std::optional<SteadyTime> DescriptionQueue::DueAt() {
  std::lock_guard lock(backoff_mutex_);
  return backoff_.DueAt();
}

bool DescriptionQueue::Due() {
  const SteadyTime now = clock_.Now();
  std::lock_guard lock(backoff_mutex_);
  return backoff_.Due(now);
}

bool DescriptionQueue::StopRequested() const { return worker_->Stopping(); }

void DescriptionQueue::Poke() {
  {
    std::lock_guard lock(outcome_mutex_);
    poked_ = true;
  }
  outcome_ready_.notify_one();
  worker_->Wake();
}

bool DescriptionQueue::NextRow(MediaFile& out) {
  if (queue_.Pop(out)) return true;
  if (retry_.empty()) return false;
  out = std::move(retry_.front());
  retry_.pop_front();
  return true;
}

void DescriptionQueue::Refill() {
  std::vector<MediaFile> unsynced;
  if (!store_.SelectUnsynced(unsynced)) return;
  for (const MediaFile& row : unsynced) {
    if (!IsVideoFile(row.filepath)) continue;
    ++pending_;
    Held(row.id);
    if (!queue_.Push(row)) {
      Released(row.id);
      --pending_;
      overflow_ = true;
    }
  }
}

DescriptionQueue::Outcome DescriptionQueue::Describe(MediaFile row) {
  Outcome outcome;
  outcome.imported = !row.luhash.empty();
  try {
    // The row may have waited long (an outage): the cloud is told of the
    // file as it is now, and the row keeps what was sent.
    const std::optional<FileFacts> facts = StatFacts(row.filepath);
    if (!facts) {
      outcome.gone = true;
    } else if ((row.luhash.empty() || facts->size != row.filesize ||
                FormatUtcTime(facts->write_seconds) != row.modification_time) &&
               !describer_.ReadFile(row)) {
      outcome.gone = !Exists(row.filepath);
    } else {
      outcome.result = describer_.Describe(row, outcome.reason);
    }
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "[DescriptionQueue] exception caught in a description: %s", LogEscape(e.what()).c_str());
  }
  outcome.row = std::move(row);
  return outcome;
}

bool DescriptionQueue::Send(const MediaFile& row) {
  if (!senders_) senders_ = std::make_unique<WorkerPool>(kSenders, "library sender");
  const int id = row.id;
  auto job = [this, row]() mutable {
    Outcome outcome = Describe(std::move(row));
    {
      std::lock_guard lock(outcome_mutex_);
      outcomes_.push_back(std::move(outcome));
    }
    outcome_ready_.notify_one();
  };
  if (!senders_->Post(std::move(job))) return false;
  in_flight_.insert(id);
  return true;
}

std::optional<DescriptionQueue::Outcome> DescriptionQueue::WaitForOutcome(size_t limit) {
  std::unique_lock lock(outcome_mutex_);
  outcome_ready_.wait(lock, [&] { return !outcomes_.empty() || (poked_ && in_flight_.size() < limit); });
  poked_ = false;
  if (outcomes_.empty()) return std::nullopt;
  Outcome outcome = std::move(outcomes_.front());
  outcomes_.pop_front();
  in_flight_.erase(outcome.row.id);
  return outcome;
}

void DescriptionQueue::Pass() {
  if (queue_.Empty() && retry_.empty()) {
    if (!overflow_.exchange(false)) return;
    Refill();
  }
  if (!describer_.CanDescribe() || !Due()) return;
  size_t limit = 1;     // until the cloud took a description in this pass
  bool sending = true;  // false once a row ended the pass
  bool failed = false;
  bool described = false;
  bool took = false;
  for (;;) {
    while (sending && in_flight_.size() < limit && !StopRequested()) {
      MediaFile row;
      if (!NextRow(row)) break;
      // Queued twice (a refill met a row on its way to the queue): sent once.
      // A refused one waits for the next opening.
      if (!IsVideoFile(row.filepath) || in_flight_.count(row.id) > 0 || set_aside_.count(row.id) > 0 ||
          store_.IsSynced(row.id)) {
        Released(row.id);
        --pending_;
        continue;
      }
      if (!took) ++sending_passes_;
      took = true;
      if (!Send(row)) {
        retry_.push_front(std::move(row));
        failed = true;
        sending = false;
        break;
      }
    }
    if (in_flight_.empty()) break;
    std::optional<Outcome> outcome = WaitForOutcome(sending ? limit : 0);
    if (!outcome) continue;  // a new row was queued
    if (outcome->gone) {
      // Gone is no fault of the cloud: the others go on.
      LU_LOG(WARN, "[WARN] file doesn't exist! filepath: %s", LogEscape(outcome->row.filepath).c_str());
      Released(outcome->row.id);
      --pending_;
      continue;
    }
    switch (outcome->result) {
      case DescribeResult::kDone:
        described = true;
        limit = kSenders;
        store_.MarkSynced(outcome->row, outcome->imported);
        Released(outcome->row.id);
        --pending_;
        break;
      case DescribeResult::kRefused:
        // Its content, not the cloud, is at fault: trying it again now
        // would be refused again, and the others need not wait for it.
        LU_LOG(WARN,
               "[LibraryManager] the cloud refused the description of %s (%s); it is tried again at the next start",
               LogEscape(outcome->row.filepath).c_str(), LogEscape(outcome->reason).c_str());
        set_aside_.insert(outcome->row.id);
        Released(outcome->row.id);
        --pending_;
        break;
      case DescribeResult::kCloudFailed:
        // The row and the rest of the queue wait for the next try: an
        // unreachable cloud costs one round of calls (one time-out) per pass.
        retry_.push_back(std::move(outcome->row));
        failed = true;
        sending = false;
        break;
      case DescribeResult::kNotDescribable:
        Released(outcome->row.id);
        --pending_;
        break;  // stays unsynced until the next opening
    }
  }
  if (failed) {
    NoteResult(false);
  } else if (described) {
    NoteResult(true);
  }
}

}  // namespace LURNA
