// The shared-memory side of the settings store: segment names, the map of
// opened segments, the Users bookkeeping, purge and the diagnostic dumps.
#include <algorithm>
#include <boost/interprocess/exceptions.hpp>
#include <cctype>
#include <cstdlib>

#include "config/config_manager_impl.h"
#include "config/segment_access.h"
#include "config/shared_string.h"
#include "foundation/log_escape.h"
#include "foundation/logger.h"
#include "foundation/no_destructor.h"

namespace LURNA {
namespace {

// Object names of the two lock words in the Globals segment. MakeLockWord creates the words under
// these names and the dump recognises them by the same text; a process using other text would lock
// a different word and exclude nobody.
constexpr char kSettingsMutexName[] = "settings_mutex";
constexpr char kUsersMutexName[] = "users_mutex";

// The segment names of this process. They are empty until BuildSegmentNames sets them, and fixed
// once `built` is true.
struct NameStore {
  std::mutex mutex;
  bool built = false;
  ConfigManagerImpl::SegmentNames names;  // guarded by mutex
};

// Held in a NoDestructor so that threads still running while the process exits can use the mutex
// and the names.
NameStore& Names() {
  static NoDestructor<NameStore> store;
  return *store;
}

// Only `text` is lowered, so `suffix` must be given in lower case. "AuthToken" with "token"
// compares from index 9 - 5 = 4, where 'T' becomes 't' and matches.
bool EndsWithNoCase(const std::string& text, const std::string& suffix) {
  if (text.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[text.size() - suffix.size() + i])) != suffix[i]) return false;
  }
  return true;
}

// The token and password settings, and any other credential alike.
bool IsSecretSetting(const std::string& key) { return EndsWithNoCase(key, "token") || EndsWithNoCase(key, "password"); }

// Formats one int32 of the Globals segment. A lock word is tested by trying to take it, so for a
// moment this process is its holder; a word already held, even by this process, makes the try fail
// and shows as LOCKED.
std::string DumpGlobalsEntry(platform::SharedSegment& segment, const std::string& name, bool& found) {
  int32_t* word = segment.find<int32_t>(name.c_str()).first;
  found = word != nullptr;
  if (!found) return {};
  if (name == kSettingsMutexName || name == kUsersMutexName) {
    // The probe gets no share in the segment, so it relies on the caller keeping the segment
    // mapped while it lives.
    LockWord probe(nullptr, word);
    const bool free = probe.TryLock();
    if (free) probe.Unlock();
    return "'" + name + "' = " + (free ? "UNLOCKED" : "LOCKED") + "\n";
  }
  return "'" + name + "' = " + std::to_string(*word) + "\n";
}

}  // namespace

// The prefix "LURNA_GLOBAL_CONFIG" gives "LURNA_GLOBAL_CONFIG_SharedMem_Globals" and so on; an
// empty prefix gives "LURNA_SharedMem_Globals". Processes meet in the same segments only when
// their prefixes are equal.
ConfigManagerImpl::SegmentNames ConfigManagerImpl::MakeSegmentNames(const std::string& prefix) {
  const std::string base = prefix.empty() ? "LURNA" : prefix;
  return {base + "_SharedMem_Globals", base + "_SharedMem_Settings", base + "_SharedMem_Users"};
}

// The first call decides the names for the life of the process. A later call returns early, even
// when its options carry another prefix.
void ConfigManagerImpl::BuildSegmentNames(const ConfigOptions& options) {
  NameStore& store = Names();
  std::lock_guard lock(store.mutex);
  if (store.built) return;
  store.names = MakeSegmentNames(options.shared_memory_prefix);
  store.built = true;
}

// Returns a copy, so callers work on it without the lock. Before BuildSegmentNames has run, all
// three names are empty.
ConfigManagerImpl::SegmentNames ConfigManagerImpl::GetSegmentNames() {
  NameStore& store = Names();
  std::lock_guard lock(store.mutex);
  return store.names;
}

std::string ConfigManagerImpl::PidRecordName(const std::string& queue_id) { return "pid:" + queue_id; }

// Opens the segment before taking state_mutex_, so the lock covers only the map update. An entry
// already under `name` is replaced; whoever still holds the old shared_ptr keeps that mapping
// alive until it lets go.
bool ConfigManagerImpl::SetSharedMemory(const std::string& name) {
  try {
    std::shared_ptr<platform::SharedSegment> segment = platform::OpenOrCreateSegment(name, kSegmentSize);
    std::lock_guard lock(state_mutex_);
    segments_[name] = std::move(segment);
    return true;
  } catch (const platform::UnsafeObjectError& e) {
    // Planted by another user, or open to them: never read or written.
    LU_LOG(FATAL, "ERROR: refusing %s", e.what());
    return false;
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "Error - SetSharedMemory : %s", e.what());
    return false;
  }
}

// Appends to `names` without clearing it. The listing is completed in a local first, so a failed
// listing adds nothing.
bool ConfigManagerImpl::GetAllEntriesForSegment(const std::string& name, std::vector<std::string>& names) {
  auto segment = FindSegment(name);
  if (!segment) return false;
  try {
    auto listed = ListSegmentNames(*segment, "WARNING: Found zero length entry in segment (GetAllEntriesForSegment)");
    names.insert(names.end(), listed.begin(), listed.end());
    return true;
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "Error - GetAllEntriesForSegment : %s", e.what());
    return false;
  }
}

// Works from a finished list of names because destroying an object while walking the index would
// invalidate the iterator. Entries are destroyed as int32_t, the type that DumpSegment reads from
// a queue segment.
bool ConfigManagerImpl::RemoveAllEntriesForSegment(const std::string& name) {
  auto segment = FindSegment(name);
  if (!segment) return false;
  try {
    for (const auto& entry :
         ListSegmentNames(*segment, "WARNING: zero length entry in segment (RemoveAllEntriesForSegment)")) {
      segment->destroy<int32_t>(entry.c_str());
    }
    return true;
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "Error - RemoveAllEntriesForSegment : %s", e.what());
    return false;
  }
}

// False covers an unopened segment, an absent key and a failed read alike; only the last is
// logged. An absent key leaves `value` as it was.
bool ConfigManagerImpl::LookUpString(const std::string& segment_name, const std::string& key, std::string& value) {
  auto segment = FindSegment(segment_name);
  if (!segment) return false;
  try {
    return ReadSharedString(*segment, key, value);
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "Error - ConfigManagerImpl::GetValuePairForKey : %s", e.what());
    return false;
  }
}

bool ConfigManagerImpl::GetSettings(const std::string& segment, const std::string& key, std::string& value) {
  if (!initialized_ || segment.empty() || key.empty()) return false;
  return LookUpString(segment, key, value);
}

bool ConfigManagerImpl::HasSetting(const std::string& segment, const std::string& key) {
  std::string ignored;
  return GetConfig() != nullptr && GetSettings(segment, key, ignored);
}

// Brings the map of opened segments in line with the Users segment, in two passes: open what is
// listed, then drop what is not. With own queue A, listed A and B, and A and C open, B is opened
// and C is dropped. If the listing fails, the map stays unchanged.
void ConfigManagerImpl::RefreshUsers() {
  const SegmentNames names = GetSegmentNames();
  std::vector<std::string> listed;
  if (!GetAllEntriesForSegment(names.users, listed)) return;
  const std::string own = QueueId();
  // SetSharedMemory takes state_mutex_ itself, so this pass has to finish before the lock below is
  // taken.
  for (const auto& user : listed) {
    if (user != own) SetSharedMemory(user);
  }
  std::lock_guard lock(state_mutex_);
  for (auto it = segments_.begin(); it != segments_.end();) {
    const std::string& name = it->first;
    // The three common segments and the own queue stay whatever the list says, so this process
    // keeps its queue even when its Users record is absent.
    const bool keep = name == names.globals || name == names.settings || name == names.users || name == own ||
                      std::find(listed.begin(), listed.end(), name) != listed.end();
    it = keep ? std::next(it) : segments_.erase(it);
  }
}

// Stores the listener count as decimal text under this process's queue id in the Users segment.
// That key is also what makes the queue known to RefreshUsers, purge and the status report.
void ConfigManagerImpl::UpdateNumberOfListeners() {
  auto users = FindSegment(GetSegmentNames().users);
  if (!users) return;
  const std::string count = std::to_string(ListenerCount());
  const std::string own = QueueId();
  bool failed = false;
  // Runs under the segment's internal lock, so other processes doing locked reads never see the
  // gap between destroy and construct. Errors only set a flag here, which keeps logging outside
  // that lock.
  auto update = [&] {
    SharedString* stored = users->find<SharedString>(own.c_str()).first;
    // An unchanged count leaves the shared record alone, sparing a destroy and a new allocation.
    if (stored != nullptr && std::string_view(stored->data(), stored->size()) == count) return;
    if (stored != nullptr) users->destroy<SharedString>(own.c_str());
    try {
      users->construct<SharedString>(own.c_str())(count.c_str(), SharedCharAllocator(users->get_segment_manager()));
    } catch (const std::exception&) {
      failed = true;
    }
  };
  try {
    users->atomic_func(update);
  } catch (const std::exception&) {
    failed = true;
  }
  if (failed) LU_LOG(ERROR, "ERROR, cannot update number of listeners");
}

void ConfigManagerImpl::PurgeSharedMemory(const ConfigOptions& options) { PurgeSharedMemoryImpl(options); }

// Queue segments go first because their names are recorded only in the Users segment; once that is
// removed they could not be found. An absent Users segment is normal and does not stop the removal
// of the three common ones.
void ConfigManagerImpl::PurgeSharedMemoryImpl(const ConfigOptions& options) {
  BuildSegmentNames(options);
  const SegmentNames names = GetSegmentNames();
  try {
    auto users = platform::OpenSegment(names.users);
    for (const auto& queue :
         ListSegmentNames(*users, "WARNING: Found zero length entry is users segment (PurgeSharedMemoryImpl)")) {
      platform::RemoveSegment(queue);
    }
  } catch (const boost::interprocess::interprocess_exception&) {
    // No Users segment: nothing to learn about queues.
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "Error - PurgeSharedMemory(Queue) : %s", e.what());
  }
  try {
    platform::RemoveSegment(names.users);
    platform::RemoveSegment(names.settings);
    platform::RemoveSegment(names.globals);
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "Error - PurgeSharedMemory(Segment) : %s", e.what());
  }
}

// Chooses how to read entries by comparing `name` with the built segment names: globals hold int32
// words, settings and users hold strings, and any other name is treated as a queue of int32 change
// codes. BuildSegmentNames must therefore have run before.
std::string ConfigManagerImpl::DumpSegment(const std::string& name, platform::SharedSegment* segment) {
  if (segment == nullptr) return "ERROR cannot dump segment " + name;
  std::vector<std::string> entries;
  try {
    entries = ListSegmentNames(*segment);
  } catch (const std::exception&) {
    return "ERROR cannot get entries for segment " + name;
  }
  const SegmentNames names = GetSegmentNames();
  // This count is taken apart from the list above, and includes zero-length names, so it may
  // differ from the number of lines that follow.
  std::string text = "Shared memory segment '" + name + "', " + std::to_string(segment->get_num_named_objects()) +
                     " named items:\n";
  try {
    for (const auto& entry : entries) {
      if (name == names.globals) {
        bool found = false;
        text += DumpGlobalsEntry(*segment, entry, found);
      } else if (name == names.settings || name == names.users) {
        std::string value;
        // Another process may remove an entry after it was listed; such an entry is skipped.
        if (!ReadSharedString(*segment, entry, value)) continue;
        if (name == names.settings && IsSecretSetting(entry)) value = "***";
        // A value may come from a local client; each stays on its own line.
        text += "'" + entry + "' = '" + LogEscape(value) + "'\n";
      } else {
        int32_t code = 0;
        if (!ReadSharedInt(*segment, entry, code)) continue;
        text += "'" + entry + "' = " + (code == kConfigModified ? "MODIFIED" : "DELETED") + "\n";
      }
    }
  } catch (const std::exception&) {
    // Lines gathered before the exception are kept, and the closing rule still follows.
    text += "EXCEPTION occurred when trying to dump shared memory segment\n";
  }
  return text + "------------------\n";
}

std::string ConfigManagerImpl::StatusReport(const ConfigOptions& options) { return StatusReportImpl(options); }

// Reads the config file and then each segment behind its own handler, so one that cannot be opened
// adds an error text and the rest are still reported. Queues are the exception: they are found
// through Users, so without it none are shown.
std::string ConfigManagerImpl::StatusReportImpl(const ConfigOptions& options) {
  std::string report = "Config Manager Status\n";
  BuildSegmentNames(options);
  const SegmentNames names = GetSegmentNames();

  Config config(options.application_name, options.defaults_text, false);
  const bool loaded = config.Load(options.config_file_name, false);
  report += (loaded ? "Config file path: '" : "Cannot open config file '") + config.GetFilePath() + "'\n";

  // Opened for reading and writing (never created) so that every look-up
  // takes the segment's own lock like the store's do.
  try {
    auto globals = platform::OpenSegment(names.globals);
    report += DumpSegment(names.globals, globals.get());
  } catch (const std::exception& e) {
    report += std::string("EXCEPTION occurred when trying to analyze global segment in shared memory:\n") +
              e.what() + "\n";
  }
  try {
    auto settings = platform::OpenSegment(names.settings);
    report += DumpSegment(names.settings, settings.get());
  } catch (const std::exception& e) {
    report += std::string("EXCEPTION occurred when trying to analyze settings segment in shared memory:\n") +
              e.what() + "\n";
  }
  const std::string user_failure = "EXCEPTION occurred when trying to user segments in shared memory:\n";
  try {
    auto users = platform::OpenSegment(names.users);
    report += DumpSegment(names.users, users.get());
    std::vector<std::string> listed;
    try {
      listed = ListSegmentNames(*users);
    } catch (const std::exception&) {
      report += "ERROR cannot get entries for segment " + names.users + "\n";
    }
    for (const auto& queue_name : listed) {
      // A handler for each queue, so that one listed queue whose segment is gone does not hide
      // those after it.
      try {
        auto queue = platform::OpenSegment(queue_name);
        report += DumpSegment(queue_name, queue.get());
      } catch (const std::exception& e) {
        report += user_failure + e.what() + "\n";
      }
    }
  } catch (const std::exception& e) {
    report += user_failure + e.what() + "\n";
  }
  return report;
}

// Waits without a time limit and does not break a dead holder's lock, unlike ScopedTimedLock.
void ConfigManagerImpl::LockMutex(int which) {
  if (auto lock = ManualLockWord(which, true)) lock->Lock();
}

// Forced, because the word may have been taken by another process, whose id a plain Unlock would
// not match.
void ConfigManagerImpl::UnlockMutex(int which) {
  if (auto lock = ManualLockWord(which, false)) lock->ForceUnlock();
}

// Maps 1 to the settings mutex and 2 to the users mutex; anything else is logged and gives null,
// on which both callers do nothing. The log line is written before the lock is attempted, so a
// call that then blocks can still be seen.
std::shared_ptr<LockWord> ConfigManagerImpl::ManualLockWord(int which, bool locking) {
  if (which != 1 && which != 2) {
    LU_LOG(WARN, locking ? "Invalid choice of mutex to lock" : "Invalid choice of mutex to unlock");
    return nullptr;
  }
  auto lock = GetLock(which);
  if (!lock) return nullptr;
  if (locking) {
    LU_LOG(LOG, which == 1 ? "Manually locking settings mutex" : "Manually locking users mutex");
  } else {
    LU_LOG(LOG, which == 1 ? "Manually unlocking settings mutex" : "Manually unlocking users mutex");
  }
  return lock;
}

std::shared_ptr<LockWord> ConfigManagerImpl::MakeLockWord(const std::shared_ptr<platform::SharedSegment>& globals,
                                                          int which) {
  // The 0, meaning free, is stored only when the word is first created. A later process finds the
  // existing word with its current holder intact. The LockWord shares ownership of `globals`,
  // which keeps the pointer valid.
  int32_t* word = globals->find_or_construct<int32_t>(which == 1 ? kSettingsMutexName : kUsersMutexName)(0);
  return word == nullptr ? nullptr : std::make_shared<LockWord>(globals, word);
}

}  // namespace LURNA
