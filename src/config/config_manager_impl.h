#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "config/config_manager.h"
#include "config/scoped_timed_lock.h"
#include "foundation/notifier.h"
#include "foundation/thread.h"
#include "platform/shared_memory.h"

namespace LURNA {

// The settings store over named shared memory (see ConfigManager).
//
// Shared layout, per user (names as given; the system adds "_<uid>"):
// - Globals  (prefix + "_SharedMem_Globals"): the lock words "settings_mutex"
//   and "users_mutex", and "pid:<queue id>" for every process in Users.
// - Settings (prefix + "_SharedMem_Settings"): one string per setting.
// - Users    (prefix + "_SharedMem_Users"): queue id -> listener count text.
// - one queue per process, named by its queue id: setting key -> change code.
// Every segment is 64 KiB; the prefix is "LURNA" when the options give none.
//
// Thread-safety: as ConfigManager. The map of opened segments and the lock
// words are guarded by a process-local mutex; the Config and the Settings
// segment by settings_mutex; the queues and Users registrations by
// users_mutex. The two are never held together.
class ConfigManagerImpl : public Notifier<ConfigChangeListener, NotifyPolicy_Default>, public ConfigManager {
 public:
  static constexpr size_t kSegmentSize = 65536;
  using ListenerList = Notifier<ConfigChangeListener, NotifyPolicy_Default>;

  // The process-wide store; ConfigManager::Instance() is the same object.
  static ConfigManagerImpl& Instance();

  using ConfigManager::Init;
  bool Init(const ConfigOptions& options) override;
  void Shutdown() override;
  [[nodiscard]] bool IsInitialized() const override { return initialized_.load(); }
  bool AddListener(ConfigChangeListener* listener) override;
  bool RemoveListener(ConfigChangeListener* listener) override;
  bool DeleteValue(const std::string& key) override;
  bool SetValue(const std::string& key, const std::string& value) override;
  bool GetValue(const std::string& key, std::string& value) override;
  bool LogStatus() override;
  void LockMutex(int which) override;
  void UnlockMutex(int which) override;

  // --- Shared segments and locks ---
  struct SegmentNames {
    std::string globals;
    std::string settings;
    std::string users;
  };
  [[nodiscard]] static SegmentNames MakeSegmentNames(const std::string& prefix);
  // Fixes this process's three names from the first options it sees.
  static void BuildSegmentNames(const ConfigOptions& options);
  // Empty names until built.
  [[nodiscard]] static SegmentNames GetSegmentNames();

  // Opens (or creates) the segment and keeps it in the map under `name`.
  bool SetSharedMemory(const std::string& name);
  // Appends the names of the segment's objects; false when it is not open.
  bool GetAllEntriesForSegment(const std::string& name, std::vector<std::string>& names);
  // Empties a queue segment; false when it is not open.
  bool RemoveAllEntriesForSegment(const std::string& name);
  // The string stored under `key` in an opened segment (Settings or Users).
  // Takes no store lock; readers of Settings hold settings_mutex.
  bool GetSettings(const std::string& segment, const std::string& key, std::string& value);
  [[nodiscard]] bool HasSetting(const std::string& segment, const std::string& key);
  // Opens the queue of every process listed in Users and closes the others.
  void RefreshUsers();
  // Writes this process's listener count into Users.
  void UpdateNumberOfListeners();
  // Removes every segment of the store named by the options.
  static void PurgeSharedMemory(const ConfigOptions& options);
  // A text dump of one segment, secrets written as "***".
  [[nodiscard]] static std::string DumpSegment(const std::string& name, platform::SharedSegment* segment);
  // A report on the store that needs no initialised store.
  [[nodiscard]] static std::string StatusReport(const ConfigOptions& options);

  // --- Values, queues and listeners ---
  // Seeds Settings with the file's keys that Settings lacks.
  bool LoadSharedSettings();
  bool SetSettings(const std::string& segment, const std::string& key, const std::string& value, bool refresh);
  bool DelSettings(const std::string& segment, const std::string& key, bool refresh);
  void AddToAllUserQueues(const std::string& key, int code);
  void AddToUserQueue(const std::string& user, const std::string& key, int code);
  // The notification worker's pass: drains the own queue, tells listeners.
  void CheckQueueAndNotify();

  [[nodiscard]] std::string QueueId() const;

  // How long a held lock word is waited for before a dead holder's lock is
  // broken (3000 ms).
  void SetLockTimeoutForTest(std::chrono::milliseconds timeout);
  // The notification worker's interval from the next Init (250 ms).
  void SetNotificationIntervalForTest(int ms);

 private:
  ConfigManagerImpl() = default;
  ~ConfigManagerImpl() override = default;
  template <typename T>
  friend class NoDestructor;

  // The Globals entry that holds the process id of a process in Users.
  [[nodiscard]] static std::string PidRecordName(const std::string& queue_id);
  // Finds or makes lock word 1 (settings) or 2 (users) in Globals.
  [[nodiscard]] static std::shared_ptr<LockWord> MakeLockWord(
      const std::shared_ptr<platform::SharedSegment>& globals, int which);
  static void PurgeSharedMemoryImpl(const ConfigOptions& options);
  static std::string StatusReportImpl(const ConfigOptions& options);
  void NotifyListeners(const std::map<std::string, int>& changes);

  // What a write of one setting needs; nullopt when the store cannot write.
  struct SettingsWrite {
    std::shared_ptr<Config> config;
    std::shared_ptr<LockWord> lock;
    std::shared_ptr<platform::SharedSegment> segment;
  };
  [[nodiscard]] std::optional<SettingsWrite> PrepareWrite(const std::string& segment, const std::string& key,
                                                         bool refresh);
  // The lock word for LockMutex and UnlockMutex, logged; null for another
  // choice (logged) or before Init.
  [[nodiscard]] std::shared_ptr<LockWord> ManualLockWord(int which, bool locking);
  // GetSettings without the initialised test.
  bool LookUpString(const std::string& segment, const std::string& key, std::string& value);
  [[nodiscard]] std::shared_ptr<platform::SharedSegment> FindSegment(const std::string& name) const;
  [[nodiscard]] std::shared_ptr<LockWord> GetLock(int which) const;
  [[nodiscard]] std::shared_ptr<Config> GetConfig() const;
  [[nodiscard]] std::chrono::milliseconds LockTimeout() const;

  // Under settings_mutex: the value of one setting; every setting.
  bool ReadSettingLocked(const std::string& key, std::string& value);
  [[nodiscard]] std::map<std::string, std::string> ReadAllSettingsLocked();
  // Under settings_mutex: makes the file's "Settings" the shared settings
  // (the union of every process's changes) and saves it.
  bool SaveSharedSettingsLocked(Config& config, bool always);
  // Under users_mutex: the own registration in Users and Globals.
  void RegisterUserLocked();
  // Under users_mutex: drops the own registration; true when no live
  // process is left in Users.
  bool UnregisterUserLocked();

  std::mutex lifecycle_mutex_;  // serialises Init and Shutdown

  mutable std::mutex state_mutex_;
  // Guarded by state_mutex_.
  std::shared_ptr<Config> config_;
  std::string queue_id_;
  std::map<std::string, std::shared_ptr<platform::SharedSegment>> segments_;
  std::shared_ptr<LockWord> settings_mutex_;
  std::shared_ptr<LockWord> users_mutex_;
  ConfigOptions options_;

  // Created by Init, destroyed by Shutdown; started and stopped by the
  // listener calls (one thread at a time).
  std::unique_ptr<Thread> notification_thread_;

  std::atomic<bool> initialized_{false};
  std::atomic<int64_t> lock_timeout_ms_{ScopedTimedLock::kDefaultTimeout.count()};
  std::atomic<int> notification_interval_ms_{250};

  // Held while listeners are called, so that RemoveListener from another
  // thread returns only after a delivery in progress.
  std::mutex delivery_mutex_;
  std::atomic<std::thread::id> delivery_thread_{};
};

}  // namespace LURNA
