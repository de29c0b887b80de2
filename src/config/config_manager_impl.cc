/*
 * Keeps string settings in named shared memory, mirrors them into a JSON file and passes changes
 * between processes through one queue per process. A write updates the Settings segment and the
 * file under settings_mutex, then, with that lock released, puts the key and a change code into
 * the queues of listening processes under users_mutex. A worker thread drains this process's own
 * queue, looks up the current values and calls the listeners. Init must come first, since the
 * value operations fail until initialized_ is set. state_mutex_ is held briefly to copy out shared
 * pointers, so callers work on segments and locks without holding it.
 */
#include "config/config_manager_impl.h"

#include <cstdlib>

#include "config/notification_thread_func.h"
#include "config/segment_access.h"
#include "config/shared_string.h"
#include "foundation/log_escape.h"
#include "foundation/logger.h"
#include "foundation/no_destructor.h"
#include "foundation/unique_names.h"
#include "platform/process_info.h"

namespace LURNA {
namespace {

// These numbers are also the values that callers pass to LockMutex and UnlockMutex, so they must
// stay in step with the public interface.
constexpr int kSettingsLock = 1;
constexpr int kUsersLock = 2;

// The slash separates path members while the dots stay part of the name: "com.lurna.x" becomes
// "Settings/com.lurna.x", one member directly inside the "Settings" object.
std::string SettingsPath(const std::string& key) { return "Settings/" + key; }

}  // namespace

ConfigManager& ConfigManager::Instance() { return ConfigManagerImpl::Instance(); }

bool ConfigManager::Init() { return Init(ConfigOptions{}); }

ConfigManagerImpl& ConfigManagerImpl::Instance() {
  // Built on first use; as it is never destroyed, threads still running at process exit can go on
  // using it.
  static NoDestructor<ConfigManagerImpl> instance;
  return *instance;
}

// Builds the store in dependency order: names, file data, segments, lock words, registration,
// worker. The early failure returns leave initialized_ false, so a later Init runs the whole
// sequence again.
bool ConfigManagerImpl::Init(const ConfigOptions& options) {
  std::lock_guard lifecycle(lifecycle_mutex_);
  if (initialized_) return true;
  LU_LOG(LOG, "Initializing Config Manager");
  BuildSegmentNames(options);
  const SegmentNames names = GetSegmentNames();

  auto config = std::make_shared<Config>(options.application_name, options.defaults_text, false);
  // The queue id names this process's queue segment and its entry in Users, so two live processes
  // must not share one. Without a given id, a unique one is made from the application name.
  const std::string queue_id = options.queue_id.empty() ? MakeUniqueId(options.application_name) : options.queue_id;
  {
    std::lock_guard lock(state_mutex_);
    options_ = options;
    config_ = config;
    queue_id_ = queue_id;
  }
  // The file is written under settings_mutex once the shared settings are
  // open (LoadSharedSettings), never from this process's view alone.
  if (!config->Load(options.config_file_name, false)) return false;

  for (const std::string& name : {names.globals, names.settings, names.users, queue_id}) {
    if (!SetSharedMemory(name)) return false;
  }
  try {
    // The lock words live in Globals, so that segment must be open before they can be found or
    // made. Both are obtained before either is published, so GetLock does not hand out one without
    // the other.
    auto globals = FindSegment(names.globals);
    auto settings_mutex = MakeLockWord(globals, kSettingsLock);
    auto users_mutex = MakeLockWord(globals, kUsersLock);
    if (!settings_mutex || !users_mutex) return false;
    std::lock_guard lock(state_mutex_);
    settings_mutex_ = std::move(settings_mutex);
    users_mutex_ = std::move(users_mutex);
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "Error - Init : %s", LogEscape(e.what()).c_str());
    return false;
  }
  try {
    ScopedTimedLock lock(*GetLock(kUsersLock), LockTimeout());
    RegisterUserLocked();
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "Error - Init : %s", LogEscape(e.what()).c_str());
  }
  RefreshUsers();
  // The worker is only created here; AddListener starts it once there is somebody to tell. The
  // interval is read at this point, so a later change to it does not reach this worker.
  notification_thread_ = std::make_unique<Thread>(
      "config notify",
      std::make_shared<NotificationThreadFunc>([this] { CheckQueueAndNotify(); }, notification_interval_ms_.load()));

  // Must be set before LoadSharedSettings, which refuses to run on an uninitialized store.
  initialized_ = true;
  LU_LOG(LOG, "Successfully initialized Config Manager");
  LoadSharedSettings();
  return true;
}

void ConfigManagerImpl::RegisterUserLocked() {
  const SegmentNames names = GetSegmentNames();
  auto users = FindSegment(names.users);
  auto globals = FindSegment(names.globals);
  if (!users || !globals) return;
  const std::string own = QueueId();
  // The process id lies in Globals under a name derived from the queue id, which lets other
  // processes test whether a listed user is still alive.
  const std::string pid_record = PidRecordName(own);
  // The process id first, so that every listed process has one.
  globals->destroy<int32_t>(pid_record.c_str());
  globals->construct<int32_t>(pid_record.c_str())(platform::CurrentProcessId());
  // Constructing a name that already exists would throw, so an entry left under the same queue id
  // by an earlier run is destroyed first. The count starts at "0", which makes other processes
  // skip this queue until a listener is added.
  users->destroy<SharedString>(own.c_str());
  users->construct<SharedString>(own.c_str())("0", SharedCharAllocator(users->get_segment_manager()));
}

bool ConfigManagerImpl::UnregisterUserLocked() {
  const SegmentNames names = GetSegmentNames();
  auto users = FindSegment(names.users);
  auto globals = FindSegment(names.globals);
  if (!users || !globals) return false;
  const std::string own = QueueId();
  users->destroy<SharedString>(own.c_str());
  globals->destroy<int32_t>(PidRecordName(own).c_str());
  // Processes that ended without leaving stay listed; they do not count.
  for (const auto& user : ListSegmentNames(*users)) {
    int32_t pid = 0;
    // An entry counts as live only if its process id can be read and that process is running. With
    // one dead and one live process listed the result is false; with just the dead one it is true,
    // and the caller discards the store.
    if (ReadSharedInt(*globals, PidRecordName(user), pid) && platform::IsProcessAlive(pid)) return false;
  }
  return true;
}

// Takes the store apart in reverse: the worker stops before the segments it reads are released,
// and the last user saves the settings before the shared memory is purged. users_mutex and
// settings_mutex are taken one after the other, never nested.
void ConfigManagerImpl::Shutdown() {
  std::lock_guard lifecycle(lifecycle_mutex_);
  if (!initialized_) return;
  if (notification_thread_) {
    notification_thread_->Stop();
    notification_thread_.reset();
  }
  initialized_ = false;

  bool last_user = false;
  try {
    ScopedTimedLock lock(*GetLock(kUsersLock), LockTimeout());
    last_user = UnregisterUserLocked();
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "Error - ConfigManager2Impl::Shutdown : %s", LogEscape(e.what()).c_str());
  }
  if (last_user) {
    LU_LOG(LOG, "Last user left shared config memory, discarding it..");
    try {
      // The temporary pointer from GetLock ends with this statement; the lock word stays alive
      // because settings_mutex_ still holds it. That member is reset further down, after this
      // scope has released the lock.
      ScopedTimedLock lock(*GetLock(kSettingsLock), LockTimeout());
      SaveSharedSettingsLocked(*GetConfig(), true);
    } catch (const std::exception& e) {
      LU_LOG(ERROR, "Error - ConfigManager2Impl::Shutdown : %s", LogEscape(e.what()).c_str());
    }
  }

  platform::RemoveSegment(QueueId());
  ConfigOptions options;
  {
    std::lock_guard lock(state_mutex_);
    segments_.clear();
    settings_mutex_.reset();
    users_mutex_.reset();
    if (last_user) config_.reset();
    // Copied under the lock because the purge below runs without it and needs the options to work
    // out the segment names.
    options = options_;
  }
  if (last_user) PurgeSharedMemoryImpl(options);
  LU_LOG(LOG, "Shutdown Config Manager");
}

// Reads shared memory and not the Config, so a value written by another process is seen without
// reloading the file.
bool ConfigManagerImpl::GetValue(const std::string& key, std::string& value) {
  if (key.empty() || !initialized_) return false;
  auto lock_word = GetLock(kSettingsLock);
  if (!lock_word) return false;
  ScopedTimedLock lock(*lock_word, LockTimeout());
  return GetSettings(GetSegmentNames().settings, key, value);
}

bool ConfigManagerImpl::SetValue(const std::string& key, const std::string& value) {
  if (key.empty() || !initialized_ || !GetConfig()) return false;
  // Setting the value that is already stored returns false here, so it queues no notification.
  // SetSettings has released settings_mutex by the time the queues are touched, which keeps the
  // two inter-process locks apart.
  if (!SetSettings(GetSegmentNames().settings, key, value, true)) return false;
  AddToAllUserQueues(key, kConfigModified);
  return true;
}

bool ConfigManagerImpl::DeleteValue(const std::string& key) {
  if (key.empty() || !initialized_ || !GetConfig()) return false;
  if (!DelSettings(GetSegmentNames().settings, key, true)) return false;
  AddToAllUserQueues(key, kConfigDeleted);
  return true;
}

// Brings file and shared memory together when a process joins. If the file has a=1 and b=2 while
// a=9 is already shared, b is added to the segment, a stays 9, and the save then writes a=9 into
// the file.
bool ConfigManagerImpl::LoadSharedSettings() {
  auto config = GetConfig();
  auto lock_word = GetLock(kSettingsLock);
  auto segment = FindSegment(GetSegmentNames().settings);
  if (!initialized_ || !config || !lock_word || !segment) return false;
  RefreshUsers();
  try {
    ScopedTimedLock lock(*lock_word, LockTimeout());
    JsonObject section;
    if (!config->HasKey("Settings") || !config->GetObject("Settings", section)) {
      LU_LOG(WARN, "Cannot load settings from shared config file, using defaults");
      if (!config->GetDefaultsObject("Settings", section)) {
        LU_LOG(ERROR, "Cannot load settings from shared config defaults");
        return false;
      }
    }
    // Values already shared (another process's, or a crashed one's) win.
    for (const auto& [key, value] : section.ToStringMap()) {
      if (key.empty()) continue;
      bool failed = false;
      // Runs inside atomic_func, which holds the segment's own lock, so the lookup and the
      // construction form one step. A failure is noted in a flag because an exception leaving here
      // would reach the outer handler and end the seeding for the remaining keys.
      auto seed = [&] {
        if (segment->find<SharedString>(key.c_str()).first != nullptr) return;
        try {
          segment->construct<SharedString>(key.c_str())(value.data(), value.size(),
                                                        SharedCharAllocator(segment->get_segment_manager()));
        } catch (const std::exception&) {
          failed = true;
        }
      };
      segment->atomic_func(seed);
      if (failed) LU_LOG(ERROR, "ERROR, cannot set key '%s'", LogEscape(key).c_str());
    }
    // Passing false skips the write when the file data already equals the shared settings and
    // nothing is marked modified.
    SaveSharedSettingsLocked(*config, false);
    return true;
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "Error - SetSettings : %s", LogEscape(e.what()).c_str());
    return false;
  }
}

// Collects shared pointers to what a write needs, so the objects stay alive for the whole write
// even if the members are reset meanwhile. It takes no inter-process lock itself; the caller locks
// the returned word.
std::optional<ConfigManagerImpl::SettingsWrite> ConfigManagerImpl::PrepareWrite(const std::string& segment_name,
                                                                               const std::string& key, bool refresh) {
  SettingsWrite write{GetConfig(), nullptr, nullptr};
  if (!initialized_ || !write.config || segment_name.empty() || key.empty()) return std::nullopt;
  if (refresh) RefreshUsers();
  write.lock = GetLock(kSettingsLock);
  write.segment = FindSegment(segment_name);
  if (!write.lock || !write.segment) return std::nullopt;
  return write;
}

// Changes the shared value first and then the file data, so a failed allocation leaves the file
// data untouched. False covers both an unchanged value and a failure, and in both cases SetValue
// queues nothing.
bool ConfigManagerImpl::SetSettings(const std::string& segment_name, const std::string& key, const std::string& value,
                                    bool refresh) {
  auto prepared = PrepareWrite(segment_name, key, refresh);
  if (!prepared) return false;
  auto& [config, lock_word, segment] = *prepared;
  try {
    ScopedTimedLock lock(*lock_word, LockTimeout());
    bool unchanged = false;
    bool failed = false;
    auto write = [&] {
      SharedString* stored = segment->find<SharedString>(key.c_str()).first;
      // Compares length and bytes, so "5" over "5" counts as unchanged, while "5" over "5 " is a
      // change.
      if (stored != nullptr && std::string_view(stored->data(), stored->size()) == value) {
        unchanged = true;
        return;
      }
      try {
        // Replaced in place: a failed allocation leaves the old value.
        if (stored != nullptr) {
          stored->assign(value.data(), value.size());
        } else {
          segment->construct<SharedString>(key.c_str())(value.data(), value.size(),
                                                        SharedCharAllocator(segment->get_segment_manager()));
        }
      } catch (const std::exception&) {
        failed = true;
      }
    };
    segment->atomic_func(write);
    if (unchanged) return false;
    if (failed) {
      LU_LOG(ERROR, "ERROR, cannot set key '%s'", LogEscape(key).c_str());
      return false;
    }
    config->SetString(SettingsPath(key), value);
    SaveSharedSettingsLocked(*config, true);
    return true;
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "Error - SetSettings : %s", LogEscape(e.what()).c_str());
    return false;
  }
}

bool ConfigManagerImpl::DelSettings(const std::string& segment_name, const std::string& key, bool refresh) {
  auto prepared = PrepareWrite(segment_name, key, refresh);
  if (!prepared) return false;
  auto& [config, lock_word, segment] = *prepared;
  try {
    ScopedTimedLock lock(*lock_word, LockTimeout());
    // False for a key that is not stored, which also spares the file write and the deletion
    // notices.
    if (!segment->destroy<SharedString>(key.c_str())) return false;
    config->RemoveKey(SettingsPath(key));
    // The save must be forced. RemoveKey leaves the modified flag alone, and with the key gone
    // from both sides the comparison finds no difference, so an unforced save could leave the
    // deleted key in the file.
    SaveSharedSettingsLocked(*config, true);
    return true;
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "Error - DelSettings : %s", LogEscape(e.what()).c_str());
    return false;
  }
}

// Makes the file data match the segment in two passes. With a=1 and b=2 shared, and b=3 and c=4 in
// the file data, the first pass sets a to 1 and b to 2, and the second removes c. This is how
// changes by other processes get into this process's copy before it overwrites the common file.
// The caller must hold settings_mutex.
bool ConfigManagerImpl::SaveSharedSettingsLocked(Config& config, bool always) {
  auto segment = FindSegment(GetSegmentNames().settings);
  if (!segment) return false;
  const std::map<std::string, std::string> shared = ReadAllSharedStrings(*segment);
  std::map<std::string, std::string> in_file;
  JsonObject section;
  // Without a "Settings" object the map stays empty, so the first pass writes every shared key.
  if (config.HasKey("Settings") && config.GetObject("Settings", section)) in_file = section.ToStringMap();

  bool changed = false;
  for (const auto& [key, value] : shared) {
    auto it = in_file.find(key);
    if (it != in_file.end() && it->second == value) continue;
    config.SetString(SettingsPath(key), value);
    changed = true;
  }
  for (const auto& [key, value] : in_file) {
    if (shared.count(key) != 0) continue;
    config.RemoveKey(SettingsPath(key));
    changed = true;
  }
  if (!always && !changed && !config.IsModified()) return true;
  return config.Save("");
}

// Takes no lock itself; the caller must already hold settings_mutex.
bool ConfigManagerImpl::ReadSettingLocked(const std::string& key, std::string& value) {
  return LookUpString(GetSegmentNames().settings, key, value);
}

// The own process is listed in Users too, so its listeners hear of local changes through the same
// queue as remote ones.
void ConfigManagerImpl::AddToAllUserQueues(const std::string& key, int code) {
  std::vector<std::string> users;
  if (!GetAllEntriesForSegment(GetSegmentNames().users, users)) return;
  for (const auto& user : users) AddToUserQueue(user, key, code);
}

// Skips processes without listeners, as nobody there would drain the queue. The own count comes
// straight from the listener list, another process's from its text in Users, where text that is
// not a number reads as 0 and is skipped as well.
void ConfigManagerImpl::AddToUserQueue(const std::string& user, const std::string& key, int code) {
  if (!initialized_) return;
  if (user == QueueId()) {
    if (ListenerCount() == 0) return;
  } else {
    std::string count;
    if (!GetSettings(GetSegmentNames().users, user, count)) {
      LU_LOG(WARN, "AddToUserQueue, unexpected error, not adding");
      return;
    }
    if (std::strtol(count.c_str(), nullptr, 10) == 0) return;
  }
  auto lock_word = GetLock(kUsersLock);
  if (!lock_word) return;
  try {
    ScopedTimedLock lock(*lock_word, LockTimeout());
    auto queue = platform::OpenSegment(user);
    // Replaces any code still waiting for the key, so the latest change wins: a set followed by a
    // delete before the next pass leaves one entry with code 2.
    auto write = [&] {
      queue->destroy<int32_t>(key.c_str());
      queue->construct<int32_t>(key.c_str())(code);
    };
    queue->atomic_func(write);
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "Error - AddToUserQueue : %s", LogEscape(e.what()).c_str());
  }
}

bool ConfigManagerImpl::AddListener(ConfigChangeListener* listener) {
  if (!initialized_) return false;
  LU_LOG(VERBOSE, "Adding listener to ConfigManager");
  // Taken before the listener is added, because the count afterwards can no longer tell whether
  // this one was the first.
  const bool first = ListenerCount() == 0;
  if (first) {
    auto lock_word = GetLock(kUsersLock);
    if (lock_word) {
      ScopedTimedLock lock(*lock_word, LockTimeout());
      // Drops changes left from a time without listeners, so the new listener does not receive old
      // news. This must come before the listener count is published, after which other processes
      // may queue changes meant for it.
      RemoveAllEntriesForSegment(QueueId());
    }
  } else if (HasListener(listener)) {
    LU_LOG(WARN, "Not registering listener, this listener is already added");
    return true;
  }
  if (!ListenerList::AddListener(listener)) {
    LU_LOG(WARN, "ConfigManager - Failed to register listener to Notifier");
    return false;
  }
  UpdateNumberOfListeners();
  if (!notification_thread_) {
    LU_LOG(WARN, "ConfigManager - missing notification thread!");
    return false;
  }
  if (first || !notification_thread_->IsStarted()) {
    LU_LOG(VERBOSE, "Starting ConfigManager notification thread");
    // A worker whose last listener left from inside a delivery ended on its
    // own; join it before starting again.
    notification_thread_->Stop();
    notification_thread_->Start();
  }
  return true;
}

bool ConfigManagerImpl::RemoveListener(ConfigChangeListener* listener) {
  LU_LOG(VERBOSE, "Removing listener from ConfigManager");
  const bool removed = ListenerList::RemoveListener(listener);
  UpdateNumberOfListeners();
  // A listener may remove itself from inside its callback. That thread already holds
  // delivery_mutex_, which is not recursive, so waiting for it here would deadlock.
  if (delivery_thread_.load() != std::this_thread::get_id()) {
    // Wait for a delivery in progress, which may still be calling it.
    std::lock_guard wait(delivery_mutex_);
  }
  if (ListenerCount() == 0 && notification_thread_) {
    LU_LOG(VERBOSE, "Stopping ConfigManager notification thread");
    notification_thread_->Stop();
  }
  return removed;
}

// Copies and empties the queue under one hold of users_mutex, so a change queued by another
// process is either in this batch or left for the next pass. The lock is released before
// NotifyListeners, which takes settings_mutex and runs listener code that may itself set values.
void ConfigManagerImpl::CheckQueueAndNotify() {
  try {
    auto lock_word = GetLock(kUsersLock);
    const std::string own = QueueId();
    auto queue = FindSegment(own);
    if (!lock_word || !queue) return;
    std::map<std::string, int> changes;
    {
      ScopedTimedLock lock(*lock_word, LockTimeout());
      std::vector<std::string> keys =
          ListSegmentNames(*queue, "WARNING: Found zero length entry in user segment (CheckQueueAndNotify)");
      for (const auto& key : keys) {
        int32_t code = 0;
        if (ReadSharedInt(*queue, key, code)) changes[key] = code;
      }
      if (!keys.empty()) RemoveAllEntriesForSegment(own);
    }
    if (!changes.empty()) NotifyListeners(changes);
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "Error - CheckQueueAndNotify : %s", LogEscape(e.what()).c_str());
  }
}

// Values are looked up now and not when the change was queued: setting "1" and then "2" between
// two passes gives one entry holding "2". Since the map is sorted, entries come out in key order.
void ConfigManagerImpl::NotifyListeners(const std::map<std::string, int>& changes) {
  if (ListenerCount() == 0) {
    LU_LOG(WARN, "No listener for config changes, %lu notification(s) discarded",
           static_cast<unsigned long>(changes.size()));
    return;
  }
  auto lock_word = GetLock(kSettingsLock);
  ConfigEntries entries;
  for (const auto& [key, code] : changes) {
    if (code == kConfigModified) {
      std::string value;
      bool found = false;
      if (lock_word) {
        // Locked anew for each key, so other processes can get in between, and the lock is free
        // again before any listener runs.
        ScopedTimedLock lock(*lock_word, LockTimeout());
        found = ReadSettingLocked(key, value);
      }
      // The key may have been deleted after its change was queued; there is then no value to
      // report and the entry is left out.
      if (!found) {
        LU_LOG(WARN, "Cannot notify of change, value for '%s' not found", LogEscape(key).c_str());
        continue;
      }
      entries.push_back(std::make_shared<ConfigEntry>(ConfigEntry{key, value, kConfigModified}));
    } else if (code == kConfigDeleted) {
      entries.push_back(std::make_shared<ConfigEntry>(ConfigEntry{key, "", kConfigDeleted}));
    }
  }
  std::lock_guard delivery(delivery_mutex_);
  // Lets RemoveListener recognize a call made from inside a delivery. The handler below keeps a
  // listener's exception from skipping the reset to the empty id, which matches no running thread.
  delivery_thread_ = std::this_thread::get_id();
  try {
    Notify(&ConfigChangeListener::OnConfigChanged, entries);
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "Error - NotifyListeners : %s", LogEscape(e.what()).c_str());
  }
  delivery_thread_ = std::thread::id();
}

bool ConfigManagerImpl::LogStatus() {
  auto config = GetConfig();
  auto lock_word = GetLock(kSettingsLock);
  if (!initialized_ || !config || !lock_word) return false;
  RefreshUsers();
  {
    ScopedTimedLock lock(*lock_word, LockTimeout());
    config->DebugDump();
  }
  std::map<std::string, std::shared_ptr<platform::SharedSegment>> segments;
  {
    std::lock_guard lock(state_mutex_);
    // The map is copied so that the dumps run without state_mutex_, and the copied pointers keep
    // the segments open meanwhile.
    segments = segments_;
  }
  for (const auto& [name, segment] : segments) LU_LOG(LOG, "%s", DumpSegment(name, segment.get()).c_str());
  return true;
}

std::string ConfigManagerImpl::QueueId() const {
  std::lock_guard lock(state_mutex_);
  return queue_id_;
}

void ConfigManagerImpl::SetLockTimeoutForTest(std::chrono::milliseconds timeout) {
  // LockTimeout reads this for each lock taken, so a new value applies from the next lock on,
  // without another Init.
  lock_timeout_ms_ = timeout.count();
}

void ConfigManagerImpl::SetNotificationIntervalForTest(int ms) { notification_interval_ms_ = ms; }

// Returns a shared pointer, so a segment stays usable for the caller even if it is dropped from
// the map meanwhile. Null means the name is not open.
std::shared_ptr<platform::SharedSegment> ConfigManagerImpl::FindSegment(const std::string& name) const {
  std::lock_guard lock(state_mutex_);
  auto it = segments_.find(name);
  return it == segments_.end() ? nullptr : it->second;
}

// Any number other than 1 selects the users lock. The result is null before Init has made the lock
// words and after Shutdown has released them.
std::shared_ptr<LockWord> ConfigManagerImpl::GetLock(int which) const {
  std::lock_guard lock(state_mutex_);
  return which == kSettingsLock ? settings_mutex_ : users_mutex_;
}

std::shared_ptr<Config> ConfigManagerImpl::GetConfig() const {
  std::lock_guard lock(state_mutex_);
  return config_;
}

std::chrono::milliseconds ConfigManagerImpl::LockTimeout() const {
  return std::chrono::milliseconds(lock_timeout_ms_.load());
}

}  // namespace LURNA
