#pragma once

#include <string>

#include "config/config_entry.h"
#include "config/config_options.h"

namespace LURNA {

// The settings store: string values under dotted keys "com.lurna.<area>.<name>",
// shared by every process of the user that opens it with the same options,
// and kept in a JSON file. Changes made by one process reach the change
// listeners of the others.
//
// Thread-safe: every value operation may be called from any thread, also
// from a listener. Init and Shutdown are called by the owner of the process's
// life (the daemon's main thread), never from a listener.
class ConfigManager {
 public:
  // The process-wide store, built on first use and never destroyed.
  static ConfigManager& Instance();

  ConfigManager(const ConfigManager&) = delete;
  ConfigManager& operator=(const ConfigManager&) = delete;

  // Init with all-empty options.
  virtual bool Init();
  // Opens (or creates) the shared store and its file; true when the store
  // is usable, also when it already was.
  virtual bool Init(const ConfigOptions& options) = 0;
  // Leaves the store; the last process to leave saves the file and removes
  // the shared memory.
  virtual void Shutdown() = 0;
  [[nodiscard]] virtual bool IsInitialized() const = 0;
  // Borrowed until removed. REQUIRES: not called from several threads at once.
  virtual bool AddListener(ConfigChangeListener* listener) = 0;
  // Once this returns, the listener is not called any more.
  virtual bool RemoveListener(ConfigChangeListener* listener) = 0;
  // False when the key was not set.
  virtual bool DeleteValue(const std::string& key) = 0;
  // False when the key already holds exactly this value, or on failure.
  virtual bool SetValue(const std::string& key, const std::string& value) = 0;
  // False when the key is not set.
  virtual bool GetValue(const std::string& key, std::string& value) = 0;
  // Logs the file and every opened segment.
  virtual bool LogStatus() = 0;
  // Takes (1 settings, 2 users) an inter-process mutex without a time limit,
  // or frees it whoever holds it. For diagnostics.
  virtual void LockMutex(int which) = 0;
  virtual void UnlockMutex(int which) = 0;
  virtual ~ConfigManager() = default;

 protected:
  ConfigManager() = default;
};

}  // namespace LURNA
