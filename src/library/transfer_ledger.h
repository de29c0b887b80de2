#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "foundation/clocks.h"

namespace LURNA {

// What this daemon did with each cloud transfer it took up: uploading,
// completed (with whether encoding was started), failed (with the attempts
// made and when the next may start) or refused. The upload manager forgets a
// task once it ended, so this record is what keeps the upload checker from
// uploading a transfer twice. An entry lives until the cloud's list no longer
// shows its transfer as waiting (Retain).
//
// Thread-safe: every operation takes the ledger's own mutex, briefly.
class TransferLedger {
 public:
  enum class State { kUploading, kCompleted, kFailed, kRefused };
  struct Entry {
    State state = State::kUploading;
    int attempts = 0;          // uploads started
    SteadyTime retry_at{};     // for kFailed
    bool encoding_started = false;
    int encoding_attempts = 0;
  };

  // Attempts made at a quickening pace: the pause after the first failure
  // doubles with each further one. After the last of them a transfer the
  // cloud still lists as waiting is tried once an hour, never given up.
  static constexpr int kQuickAttempts = 5;
  static constexpr std::chrono::seconds kFirstRetryPause{30};
  static constexpr std::chrono::seconds kSlowRetryPause{3600};
  static constexpr int kMaxEncodingAttempts = 5;

  [[nodiscard]] std::optional<Entry> Find(int id) const;
  // A new upload attempt; returns its number.
  int MarkUploading(int id);
  // Returns the entry afterwards. A transfer not taken up is ignored.
  std::optional<Entry> MarkFailed(int id, SteadyTime now);
  void MarkCompleted(int id, bool encoding_started);
  void MarkEncodingTried(int id, bool started);
  void MarkRefused(int id);
  // Forgets the transfer, so that the next check takes it up afresh.
  void Forget(int id);
  // Forgets every transfer not in `waiting`.
  void Retain(const std::set<int>& waiting);

 private:
  mutable std::mutex mutex_;
  std::map<int, Entry> entries_;  // guarded by mutex_
};

}  // namespace LURNA
