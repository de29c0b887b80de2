// The import cache: files wait here until they can be handed to the sink,
// and until the sink has recorded them.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <set>
#include <system_error>
#include <utility>

#include "foundation/file_utils.h"
#include "foundation/log_escape.h"
#include "foundation/logger.h"
#include "watch/watch_folder_importer.h"
#include "watch/watch_folder_paths.h"
#include "media/media_file_types.h"
#include "platform/regular_file.h"

namespace LURNA {

bool WatchFolderImporter::AddMediaFile(const std::string& path) {
  try {
    // Reached through a link, a file is still cached under its folder's spelling.
    return PutInCache(WatchSpelling(path), nullptr);
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "Error in WatchFolderImporter::AddMediaFile: %s", LogEscape(e.what()).c_str());
    return false;
  }
}

platform::RegularFile WatchFolderImporter::OpenImportable(const std::string& path, bool log, Refusal* refusal) {
  std::error_code ec;
  // Below its watch folder the file is opened one component at a time, so
  // that no link of another user on the way is followed.
  const std::string owner = FindOwningWatchFolder(path);
  platform::RegularFile file =
      owner.empty() ? platform::RegularFile::Open(path, ec) : platform::RegularFile::OpenBelow(owner, path, ec);
  if (file.is_open()) {
    if (refusal != nullptr) *refusal = Refusal::kNone;
    return file;
  }
  if (log) {
    LU_LOG(DEBUG, "[WatchFolderImporter] skipped, %s: %s",
           platform::IsNotRegularError(ec) ? "not a regular file" : ec.message().c_str(), LogEscape(path).c_str());
  }
  if (refusal != nullptr) {
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) {
      *refusal = Refusal::kGone;
    } else if (platform::IsNotRegularError(ec) || platform::IsForeignLinkError(ec) ||
               ec == std::errc::too_many_symbolic_link_levels || ec == std::errc::permission_denied ||
               ec == std::errc::operation_not_permitted) {
      // No regular file, another user's link, or not ours to read: so it
      // stays until the entry changes.
      *refusal = Refusal::kLasting;
    } else {
      // No free descriptor, an I/O error, an entry replaced meanwhile: may
      // pass at a later look.
      *refusal = Refusal::kPassing;
    }
  }
  return file;
}

bool WatchFolderImporter::PutInCache(const std::string& path, const Walk* walk, bool listed_regular) {
  if (IsMediaFiltered(path, Entry::kFile)) return false;
  if (IsImageFile(path)) return false;
  if (walk != nullptr) WaitForCacheRoom(*walk);
  // A walk's one look where the listing told the type; the processor opens
  // the file before it is handed over anyway.
  const bool readable = listed_regular && ::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0;
  if (!readable && !OpenImportable(path, true).is_open()) return false;
  LU_LOG(EXTRAVERBOSE, "WatchFolderImporter::AddMediaFile: Detected File : %s", LogEscape(path).c_str());
  const std::string normal = watch_paths::Normal(path);
  std::string owner;
  bool busy = false;
  {
    std::lock_guard cache(cache_mutex_);
    std::lock_guard lock(folder_mutex_);
    owner = FindOwningLocked(normal);
    auto folder = owner.empty() ? folders_.end() : folders_.find(owner);
    FolderState* state = folder == folders_.end() ? nullptr : &folder->second;
    // A disconnected folder takes nothing until it is watched again.
    if (state != nullptr && state->phase == Phase::kDisconnected) return false;
    const bool counts = walk != nullptr && walk->serial != 0;
    // The folder was removed, disconnected or is scanned anew: this walk is over.
    if (counts && (state == nullptr || owner != walk->folder || state->walk != walk->serial)) return false;
    auto [it, inserted] = import_cache_.try_emplace(path);
    CacheEntry& entry = it->second;
    if (inserted || entry.watch_folder != owner) {
      if (!inserted) {
        auto previous = folders_.find(entry.watch_folder);
        if (previous != folders_.end()) previous->second.record.num_queued -= 1;
      }
      entry.watch_folder = owner;
      entry.walk = 0;
      if (state != nullptr) {
        busy = state->record.num_queued == 0 && state->phase == Phase::kWalked;
        state->record.num_queued += 1;
      }
    }
    if (counts && entry.walk != walk->serial) {
      entry.walk = walk->serial;
      state->counted += 1;
      state->record.num_total = std::max(state->estimate, state->counted);
    }
    entry.serial = next_serial_++;
    entry.looked_early = false;  // new or changed: worth an early look
  }
  WakeCacheProcessor(true);
  // A file waits: the folder is no longer "SCANNED".
  if (busy) Publish(owner);
  return true;
}

void WatchFolderImporter::WaitForCacheRoom(const Walk& walk) {
  std::unique_lock lock(cache_mutex_);
  while (import_cache_.size() >= walk_ahead_ && !Stopping(walk.generation) &&
         std::chrono::steady_clock::now() >= walks_free_until_) {
    const uint64_t left = left_cache_;
    ++walks_waiting_;
    cache_room_cv_.wait_for(lock, walk_wait_);
    --walks_waiting_;
    if (left_cache_ == left && import_cache_.size() >= walk_ahead_) {
      // The processor takes nothing now: waiting would only stall the walk.
      walks_free_until_ = std::chrono::steady_clock::now() + kWalkFreeAfterWait;
    }
  }
}

void WatchFolderImporter::NoteLeftCacheLocked() {
  ++left_cache_;
  if (walks_waiting_ > 0 && import_cache_.size() <= walk_ahead_ - walk_ahead_ / 4) cache_room_cv_.notify_all();
}

void WatchFolderImporter::CacheProcessorPass(const std::function<bool()>& stop_requested,
                                             const std::function<void()>& pause) {
  const SteadyTime now = pause_clock_.Now();
  const SteadyTime last = last_cache_pass_.load();
  if (now >= last && now - last >= kPass) {
    last_cache_pass_.store(now);
    TakeCacheWork();
    ProcessCache(stop_requested, false);
    cache_passed_at_.store(now);
    cache_passes_.fetch_add(1);
    return;
  }
  // Files just cached need not wait for the next timed pass.
  if (early_passes_.load() && TakeCacheWork()) {
    ProcessCache(stop_requested, true);
    return;
  }
  pause();
}

bool WatchFolderImporter::TakeCacheWork() {
  std::lock_guard lock(cache_work_mutex_);
  return std::exchange(cache_work_, false);
}

void WatchFolderImporter::WaitForCacheWork(std::chrono::milliseconds limit) {
  std::unique_lock lock(cache_work_mutex_);
  cache_work_cv_.wait_for(lock, limit, [this] { return cache_wake_; });
  cache_wake_ = false;
}

void WatchFolderImporter::WakeCacheProcessor(bool work) {
  bool wake = false;
  {
    std::lock_guard lock(cache_work_mutex_);
    // One wake-up until the processor has seen it.
    wake = !cache_wake_;
    if (work) cache_work_ = true;
    cache_wake_ = true;
  }
  if (wake) cache_work_cv_.notify_all();
}

void WatchFolderImporter::ProcessCache(const std::function<bool()>& stop_requested, bool early) {
  ImportInterface* sink = Sink();
  const std::shared_ptr<IWatchFolder> watcher = Watcher();
  if (sink == nullptr || !watcher) return;
  const SteadyTime now = pause_clock_.Now();

  // Entries in hand (serial 0) are skipped by a second pass running at the
  // same time; entries waiting for a retry stay until their time.
  std::vector<InHand> ready;
  {
    std::lock_guard lock(cache_mutex_);
    for (auto& [path, entry] : import_cache_) {
      if (entry.serial == 0 || entry.due > now || (early && entry.looked_early)) continue;
      ready.push_back(InHand{path, entry.serial, early});
      entry.serial = 0;
    }
  }
  std::set<std::string> touched;
  auto finish = [&](const InHand& item, Result result) {
    std::string folder = Finish(item, result, now);
    if (!folder.empty()) touched.insert(std::move(folder));
  };
  // A removed or disconnected folder's files were dropped from the cache:
  // they are no longer handed over.
  auto still_cached = [this](const InHand& item) {
    std::lock_guard lock(cache_mutex_);
    return import_cache_.contains(item.path);
  };

  std::vector<InHand> batch;
  std::vector<std::string> paths;
  std::vector<ImportOutcome> outcomes;
  auto hand_over = [&] {
    std::erase_if(batch, [&](const InHand& item) { return !still_cached(item); });
    if (batch.empty()) return;
    paths.clear();
    for (const InHand& item : batch) {
      LU_LOG(EXTRAVERBOSE, "WatchFolderImporter::CacheProcessor: Imported File : %s", LogEscape(item.path).c_str());
      paths.push_back(item.path);
    }
    sink->OnFilesAdded(paths, outcomes);
    int handed = 0;
    for (size_t i = 0; i < batch.size(); ++i) {
      // A sink that answered too few outcomes recorded nothing sure for the rest.
      const ImportOutcome outcome = i < outcomes.size() ? outcomes[i] : ImportOutcome::kRetry;
      finish(batch[i], ResultOf(outcome));
      if (outcome != ImportOutcome::kRetry) ++handed;
    }
    batch.clear();
    NoteHandedOver(pause_clock_.Now(), handed);
  };

  // The files of the next batches are looked at while the sink takes one.
  std::deque<std::future<Verdicts>> ahead;
  size_t next_look = 0;  // ready[next_look] is the first file not given to a look
  auto look_ahead = [&] {
    while (ahead.size() < kBatchesExaminedAhead && next_look < ready.size()) {
      const size_t end = std::min(ready.size(), next_look + kHandOverBatch);
      ahead.push_back(ExamineLater(ready, next_look, end, watcher));
      next_look = end;
    }
  };
  // The looks use `ready` and end before it goes, however the pass ends.
  struct LooksEnd {
    std::deque<std::future<Verdicts>>& ahead;
    ~LooksEnd() {
      for (auto& look : ahead) {
        if (look.valid()) look.wait();
      }
    }
  } looks_end{ahead};

  size_t index = 0;  // ready[index] is the first file neither finished nor in the batch
  try {
    look_ahead();
    while (index < ready.size() && !ahead.empty()) {
      if (stop_requested() || stopping_.load()) break;
      const Verdicts verdicts = ahead.front().get();
      ahead.pop_front();
      look_ahead();
      for (const Verdict verdict : verdicts) {
        const InHand& item = ready[index++];
        switch (verdict) {
          case Verdict::kReady:
            batch.push_back(item);
            break;
          case Verdict::kGone:
            finish(item, Result::kGone);
            break;
          case Verdict::kNever:
            finish(item, Result::kNever);
            break;
          case Verdict::kEmpty:
            LU_LOG(DEBUG, "[WatchFolderImporter] skipped, an empty file: %s", LogEscape(item.path).c_str());
            finish(item, Result::kNever);
            break;
          case Verdict::kWait:
            finish(item, Result::kWait);
            break;
          case Verdict::kDropped:
            break;
        }
      }
      hand_over();
    }
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "Error in WatchFolderImporter::CacheProcessor: %s", LogEscape(e.what()).c_str());
    // Files the sink failed on wait for their pause, so that one that always
    // fails cannot hold up every pass.
    for (const InHand& item : batch) finish(item, Result::kRetry);
    batch.clear();
  }
  // Stopped: what is left waits for the next pass.
  for (const InHand& item : batch) finish(item, Result::kWait);
  for (; index < ready.size(); ++index) finish(ready[index], Result::kWait);
  for (const std::string& folder : touched) Publish(folder);
  // A status or counters the sink could not take (a full disk) are told again.
  PublishStale();
}

WatchFolderImporter::Verdict WatchFolderImporter::Examine(const InHand& item, IWatchFolder& watcher) {
  {
    std::lock_guard lock(cache_mutex_);
    if (!import_cache_.contains(item.path)) return Verdict::kDropped;
  }
  Refusal refusal = Refusal::kNone;
  const platform::RegularFile file = OpenImportable(item.path, true, &refusal);
  if (!file.is_open()) {
    return refusal == Refusal::kGone ? Verdict::kGone : refusal == Refusal::kLasting ? Verdict::kNever : Verdict::kWait;
  }
  if (!watcher.IsFileReadable(file, item.path, !item.early)) return Verdict::kWait;
  // Settled and still empty: nothing to record until it is written (the
  // watch reports the write and it is cached again).
  return file.size() == 0 ? Verdict::kEmpty : Verdict::kReady;
}

std::future<WatchFolderImporter::Verdicts> WatchFolderImporter::ExamineLater(
    const std::vector<InHand>& ready, size_t begin, size_t end, const std::shared_ptr<IWatchFolder>& watcher) {
  auto look = std::make_shared<std::packaged_task<Verdicts()>>([this, &ready, begin, end, watcher] {
    Verdicts verdicts;
    verdicts.reserve(end - begin);
    // A shutdown waits for the looks in flight: they end at once.
    for (size_t i = begin; i < end; ++i)
      verdicts.push_back(stopping_.load() ? Verdict::kWait : Examine(ready[i], *watcher));
    return verdicts;
  });
  std::future<Verdicts> verdicts = look->get_future();
  if (!checkers_.Post([look] { (*look)(); })) (*look)();
  return verdicts;
}

WatchFolderImporter::Result WatchFolderImporter::ResultOf(ImportOutcome outcome) {
  switch (outcome) {
    case ImportOutcome::kRecorded:
      return Result::kRecorded;
    case ImportOutcome::kUpdated:
      return Result::kUpdated;
    case ImportOutcome::kKnown:
      return Result::kKnown;
    case ImportOutcome::kNever:
      return Result::kNever;
    case ImportOutcome::kRetry:
      break;
  }
  return Result::kRetry;
}

std::string WatchFolderImporter::Finish(const InHand& item, Result result, SteadyTime now) {
  std::string touched;
  std::chrono::seconds retry_pause{0};
  {
    std::lock_guard cache(cache_mutex_);
    std::lock_guard lock(folder_mutex_);
    auto it = import_cache_.find(item.path);
    if (it == import_cache_.end()) return "";  // dropped with its folder meanwhile
    CacheEntry& entry = it->second;
    // Put in again while in hand (changed, found again): it goes once more.
    const bool put_again = entry.serial != 0;
    auto folder = entry.watch_folder.empty() ? folders_.end() : folders_.find(entry.watch_folder);
    FolderState* state = folder == folders_.end() ? nullptr : &folder->second;
    if (result == Result::kWait || result == Result::kRetry) {
      if (result == Result::kRetry) {
        entry.backoff.Failed(now);
        entry.due = entry.backoff.DueAt().value_or(now);
        if (!entry.failure_logged) {
          entry.failure_logged = true;
          retry_pause = entry.backoff.Pause();
        }
      }
      if (!put_again) {
        entry.serial = item.serial;
        entry.looked_early = true;
      }
    } else {
      CountLocked(entry, state, result);
      entry.backoff.Succeeded();
      entry.due = SteadyTime{};
      entry.failure_logged = false;
      if (!put_again) {
        if (state != nullptr && --state->record.num_queued == 0) touched = folder->first;
        import_cache_.erase(it);
        NoteLeftCacheLocked();
      }
    }
  }
  if (retry_pause > std::chrono::seconds::zero()) {
    LU_LOG(WARN,
           "[WatchFolderImporter] %s could not be recorded now; it is tried again in %lld s, the pause doubling up "
           "to %lld s",
           item.path.c_str(), static_cast<long long>(retry_pause.count()), static_cast<long long>(kRetryMax.count()));
  }
  return touched;
}

void WatchFolderImporter::CountLocked(CacheEntry& entry, FolderState* state, Result result) {
  if (state == nullptr) return;
  const bool counted = entry.walk != 0 && entry.walk == state->walk;
  entry.walk = 0;
  const bool walking = state->phase == Phase::kCalculating || state->phase == Phase::kScanning;
  if (!counted) {
    // A file new since the folder's scan, recorded now, joins its total. A
    // file of a folder being walked is counted by that walk when it finds it.
    if (result == Result::kRecorded && state->phase == Phase::kWalked) {
      state->counted += 1;
      state->record.num_total = state->counted;
      state->record.num_imported += 1;
      state->recorded_new += 1;
    }
    return;
  }
  switch (result) {
    case Result::kRecorded:
      state->recorded_new += 1;
      state->record.num_imported += 1;
      break;
    case Result::kUpdated:
    case Result::kKnown:
      state->record.num_imported += 1;
      break;
    case Result::kNever:
      state->record.num_unknown += 1;
      break;
    case Result::kGone:
      // Deleted before it could be recorded: no longer one of the folder's files.
      state->counted -= 1;
      state->record.num_total = walking ? std::max(state->estimate, state->counted) : state->counted;
      break;
    case Result::kRetry:
    case Result::kWait:
      break;
  }
}

size_t WatchFolderImporter::CacheSizeForTest() {
  std::lock_guard lock(cache_mutex_);
  return import_cache_.size();
}

bool WatchFolderImporter::IsCachedForTest(const std::string& path) {
  std::lock_guard lock(cache_mutex_);
  return import_cache_.contains(path);
}

}  // namespace LURNA
