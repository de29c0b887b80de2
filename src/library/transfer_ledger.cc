/*
 * Keeps one in-memory entry per transfer id and moves it through its states under a single lock.
 * MarkUploading counts an attempt, MarkFailed turns that count into the time of the next one, and
 * callers get copies, so no reference into the map outlives the lock. MarkUploading, MarkCompleted
 * and MarkRefused create a missing entry; MarkFailed and MarkEncodingTried leave it missing.
 */
#include "library/transfer_ledger.h"

namespace LURNA {

std::optional<TransferLedger::Entry> TransferLedger::Find(int id) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

int TransferLedger::MarkUploading(int id) {
  std::lock_guard lock(mutex_);
  Entry& entry = entries_[id];
  entry.state = State::kUploading;
  return ++entry.attempts;
}

std::optional<TransferLedger::Entry> TransferLedger::MarkFailed(int id, SteadyTime now) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  Entry& entry = it->second;
  // A late failure report must not reopen a completed or refused transfer, nor push back the retry
  // time of a failed one.
  if (entry.state != State::kUploading) return entry;
  entry.state = State::kFailed;
  if (entry.attempts >= kQuickAttempts) {
    entry.retry_at = now + kSlowRetryPause;
  } else {
    const int shift = entry.attempts > 1 ? entry.attempts - 1 : 0;
    // Failed attempts 1 to 4 wait 30, 60, 120 and 240 s; from the fifth on the hourly pause
    // applies.
    entry.retry_at = now + kFirstRetryPause * (1 << shift);
  }
  return entry;
}

void TransferLedger::MarkCompleted(int id, bool encoding_started) {
  std::lock_guard lock(mutex_);
  Entry& entry = entries_[id];
  entry.state = State::kCompleted;
  entry.encoding_started = encoding_started;
  entry.encoding_attempts = 1;
}

void TransferLedger::MarkEncodingTried(int id, bool started) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  it->second.encoding_started = started;
  ++it->second.encoding_attempts;
}

void TransferLedger::MarkRefused(int id) {
  std::lock_guard lock(mutex_);
  entries_[id].state = State::kRefused;
}

void TransferLedger::Forget(int id) {
  std::lock_guard lock(mutex_);
  entries_.erase(id);
}

void TransferLedger::Retain(const std::set<int>& waiting) {
  std::lock_guard lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    it = waiting.count(it->first) != 0 ? std::next(it) : entries_.erase(it);
  }
}

}  // namespace LURNA
