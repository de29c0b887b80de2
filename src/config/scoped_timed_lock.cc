/*
 * Implements the inter-process lock with atomic compare-and-exchange on a word in shared memory. A
 * scoped holder first takes the process-local mutex, then polls the word, and after the timeout
 * also tries to clear a stale holder on each round.
 */
#include "config/scoped_timed_lock.h"

#include <atomic>
#include <thread>

#include "foundation/logger.h"
#include "platform/process_info.h"

namespace LURNA {
namespace {

constexpr std::chrono::milliseconds kRetryPause{1};

std::atomic_ref<int32_t> Word(int32_t* word) { return std::atomic_ref<int32_t>(*word); }

}  // namespace

LockWord::LockWord(std::shared_ptr<platform::SharedSegment> segment, int32_t* word)
    : segment_(std::move(segment)), word_(word) {}

bool LockWord::TryLock() {
  int32_t expected = 0;
  return Word(word_).compare_exchange_strong(expected, platform::CurrentProcessId());
}

void LockWord::Lock() {
  while (!TryLock()) std::this_thread::sleep_for(kRetryPause);
}

void LockWord::Unlock() {
  int32_t expected = platform::CurrentProcessId();
  Word(word_).compare_exchange_strong(expected, 0);
}

void LockWord::ForceUnlock() { Word(word_).store(0); }

// The exchange succeeds only if the word still holds the id just read, so a lock newly taken by
// another process is not broken.
bool LockWord::BreakIfStale() {
  int32_t holder = Holder();
  if (holder == 0) return false;
  if (holder != platform::CurrentProcessId() && platform::IsProcessAlive(holder)) return false;
  return Word(word_).compare_exchange_strong(holder, 0);
}

int32_t LockWord::Holder() const { return Word(word_).load(); }

ScopedTimedLock::ScopedTimedLock(LockWord& lock, std::chrono::milliseconds timeout)
    : lock_(lock), local_(lock.LocalMutex()) {
  if (!lock_.TryLock()) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool timed_out = false;
    while (!lock_.TryLock()) {
      // Once set, this stays set: with the default 3000 ms, a holder that dies after 5 s is
      // noticed on the next round.
      if (!timed_out && std::chrono::steady_clock::now() > deadline) timed_out = true;
      if (timed_out && lock_.BreakIfStale()) {
        LU_LOG(LOG, "Auto-unlocking mutex, after timeout has elapsed.");
        continue;
      }
      std::this_thread::sleep_for(kRetryPause);
    }
  }
  locked_ = true;
}

// The word is freed before local_ is destroyed, so the next thread of this process does not meet
// its own process id in it.
ScopedTimedLock::~ScopedTimedLock() {
  if (locked_) lock_.Unlock();
}

}  // namespace LURNA
