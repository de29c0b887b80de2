#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/bounded_queue.h"
#include "foundation/clocks.h"
#include "foundation/failure_log.h"
#include "foundation/retry_backoff.h"
#include "media/media_file.h"

namespace LURNA {

class Thread;
class WorkerPool;

// How describing one video to the cloud ended.
enum class DescribeResult {
  kDone,            // the cloud took it
  kNotDescribable,  // the file itself could not be described
  kRefused,         // the cloud answered this request alone with an error (its content)
  kCloudFailed,     // the cloud itself failed: no connection, time-out, 5xx, no JSON, a session it forgot
};

// "Describe this row": reading the file, recognition and the cloud call.
// Called on the queue's sender threads, several at once: thread-safe.
class VideoDescriber {
 public:
  virtual ~VideoDescriber() = default;
  // Whether descriptions can be sent now (an account is logged in).
  [[nodiscard]] virtual bool CanDescribe() = 0;
  // Reads the size, fingerprint and modification time of `row.filepath`
  // into `row`; false when the file cannot be read.
  virtual bool ReadFile(MediaFile& row) = 0;
  // Describes the video of `row`, with its size and fingerprint, to the
  // cloud. `reason` receives the cloud's words for a refusal.
  virtual DescribeResult Describe(const MediaFile& row, std::string& reason) = 0;
};

// "The store": the library's rows. Called on the queue's own thread only.
class DescriptionStore {
 public:
  virtual ~DescriptionStore() = default;
  // The rows not yet synced (at least their ids and paths).
  virtual bool SelectUnsynced(std::vector<MediaFile>& out) = 0;
  [[nodiscard]] virtual bool IsSynced(int id) = 0;
  // Marks the row synced with the size, fingerprint and modification time
  // that were sent. `imported`: the row came from an import, not from
  // library.db.
  virtual void MarkSynced(const MediaFile& sent, bool imported) = 0;
};

// The videos waiting for their description to the cloud, and the worker
// that sends them. Rows are queued (bounded; rows beyond its capacity are
// read again from the store once it ran empty) and sent on up to kSenders
// threads, each over its own kept-alive connection; the first of a pass
// goes alone, so that while the cloud fails a pass costs one failed call.
//
// Before it is sent, a row whose file changed since it was read (or that
// carries no fingerprint) is read again; it is marked synced with what was
// sent. A file gone meanwhile is dropped, and the pass goes on. A
// description the cloud refused for its content is logged with the cloud's
// reason and set aside until the next opening; the others go on. A failure
// of the cloud itself pauses the queue: 30 s, doubling up to 10 min, on the
// queue's steady clock (a wall clock stepped either way changes no pause),
// logged once, then at most once a minute with the count, and its end once;
// new rows go before the ones waiting again. A row already synced, or in
// flight, is not sent again. A pass looks for a stop before each row it
// sends and waits for the descriptions in flight, so Stop waits for at most
// one round of calls.
//
// Thread-safety: every public operation may be called from any thread.
// Lock order: none is held with another; no collaborator is called under a
// lock of the queue. The describer and the store are borrowed and outlive
// the queue.
class DescriptionQueue {
 public:
  static constexpr std::chrono::seconds kFirstRetry{30};
  static constexpr std::chrono::seconds kMaxRetry{600};
  static constexpr size_t kSenders = 4;

  // With the real clock an idle queue looks again once a second; a test's
  // clock moves in jumps, so with one it looks every 100 ms.
  DescriptionQueue(VideoDescriber& describer, DescriptionStore& store, SteadyClock clock = {});
  // Stop().
  ~DescriptionQueue();
  DescriptionQueue(const DescriptionQueue&) = delete;
  DescriptionQueue& operator=(const DescriptionQueue&) = delete;

  // Starts the worker's thread. False when it cannot be started.
  bool Start();
  // Ends the worker after the calls in flight and joins it and its senders.
  void Stop();

  // Queues a row and wakes the worker; false when the queue is full (the
  // row is then read again from the store once the queue ran empty).
  bool Push(MediaFile row);
  // Queues a row of a file recorded again (it came back or changed) and
  // wakes the worker, unless that row is queued, in flight or waiting for
  // its next try already; true when it is held now.
  bool PushAgain(MediaFile row);
  // Queues the videos among `rows` (the unsynced rows at an opening)
  // without waking the worker.
  void Load(const std::vector<MediaFile>& rows);
  // The result of a description sent outside the queue: a success ends the
  // pause, a failure starts or extends it.
  void NoteResult(bool described);

  // Rows queued and not yet done with: queued, in flight, or waiting for
  // the next try.
  [[nodiscard]] int64_t Pending() const { return pending_.load(); }
  // When the next try is due (none: at once).
  [[nodiscard]] std::optional<SteadyTime> DueAt();
  // Passes that sent at least one row.
  [[nodiscard]] int64_t SendingPassesForTest() const { return sending_passes_.load(); }

 private:
  class Worker;
  struct Outcome {
    MediaFile row;       // as sent
    bool imported = false;
    bool gone = false;   // the file was not there to be sent
    DescribeResult result = DescribeResult::kNotDescribable;
    std::string reason;
  };

  // ---- the worker's thread only ----
  void Pass();
  bool NextRow(MediaFile& out);
  void Refill();
  bool Send(const MediaFile& row);
  std::optional<Outcome> WaitForOutcome(size_t limit);
  // Runs on a sender: reads the row again when its file changed, then describes it.
  Outcome Describe(MediaFile row);
  void Poke();
  // A row was queued, or one queued is done with (sent, dropped, set aside).
  void Held(int id);
  void Released(int id);
  [[nodiscard]] bool Due();
  [[nodiscard]] bool StopRequested() const;

  // Constant after construction.
  VideoDescriber& describer_;
  DescriptionStore& store_;
  const SteadyClock clock_;

  BoundedQueue<MediaFile> queue_;     // its own mutex
  std::atomic<int64_t> pending_{0};   // counted before a push, so never below what the worker holds
  std::atomic<bool> overflow_{false};  // rows were left out of the full queue
  std::atomic<int64_t> sending_passes_{0};

  std::mutex held_mutex_;
  std::multiset<int> held_;  // guarded by held_mutex_; ids of the rows counted in pending_

  std::mutex backoff_mutex_;
  RetryBackoff backoff_{kFirstRetry, kMaxRetry};  // guarded by backoff_mutex_
  FailureLog failures_{"[LibraryManager] the cloud takes descriptions again"};  // guarded by backoff_mutex_

  // The worker's thread only.
  std::deque<MediaFile> retry_;  // rows the cloud failed, oldest first
  std::set<int> in_flight_;      // ids of the rows with a sender
  std::set<int> set_aside_;      // ids the cloud refused: not sent again until the next opening
  std::unique_ptr<WorkerPool> senders_;

  std::mutex outcome_mutex_;
  std::condition_variable outcome_ready_;
  std::deque<Outcome> outcomes_;  // guarded by outcome_mutex_
  bool poked_ = false;            // guarded by outcome_mutex_

  std::mutex thread_mutex_;
  std::shared_ptr<Worker> worker_;   // constant after construction
  std::unique_ptr<Thread> thread_;  // guarded by thread_mutex_
};

}  // namespace LURNA
